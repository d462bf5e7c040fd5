-- The probe of the SRPKey column's type asks the server's catalogue:
-- "select c.xtype from syscolumns c, sysobjects o where o.name =
-- 'ServerConfig' and c.name = 'SRPKey' and c.id = o.id". sysobjects lists
-- the tables of the current schema (type 'U'); syscolumns (first made for
-- the user deletion, 900_user_delete.sql) gains each column's type code in
-- the server's numbering: bytea is varbinary (165), and a type without a
-- counterpart here is 0. Names compare without regard to case (collation
-- ci), so 'ServerConfig' and 'SRPKey' find what PostgreSQL stores in lower
-- case.
CREATE VIEW sysobjects AS
    SELECT c.oid::integer AS id, c.relname::text COLLATE ci AS name, 'U'::char(2) AS xtype
    FROM pg_class c
    WHERE c.relkind IN ('r', 'p')
      AND c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema());

DROP VIEW syscolumns;
CREATE VIEW syscolumns AS
    SELECT a.attrelid::integer AS id, a.attnum::smallint AS colid, a.attname::text COLLATE ci AS name,
           (CASE a.atttypid
                WHEN 'bytea'::regtype THEN 165
                WHEN 'smallint'::regtype THEN 52
                WHEN 'integer'::regtype THEN 56
                WHEN 'bigint'::regtype THEN 127
                WHEN 'boolean'::regtype THEN 104
                WHEN 'text'::regtype THEN 35
                WHEN 'character varying'::regtype THEN 167
                WHEN 'character'::regtype THEN 175
                WHEN 'timestamp without time zone'::regtype THEN 61
                ELSE 0
            END)::smallint AS xtype
    FROM pg_attribute a
    WHERE a.attnum > 0 AND NOT a.attisdropped;
