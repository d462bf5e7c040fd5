-- The change-history rows after one id up to another, oldest first, for
-- the history poll of a server: the seven columns of a history row.
CREATE FUNCTION HistoryPollAgentX(LastHistoryId bigint, MaxHistoryId bigint, ForServerConfigId integer)
RETURNS TABLE (Id bigint, ChangeType integer, ObjectId integer, ServerConfigId integer, Operation char(1),
               Text varchar(255), Extra integer)
LANGUAGE sql STABLE AS $$
    SELECT h.Id, h.ChangeType, h.ObjectId, h.ServerConfigId, h.Operation, h.Text, h.Extra
    FROM ConfigHistory h
    WHERE h.Id > LastHistoryId AND h.Id <= MaxHistoryId
    ORDER BY h.Id
$$;
