// The peer of calendar_sync_bench: the same synchronisation work done with raw ODBC
// calls on one already open connection, each statement prepared once and
// kept with its buffers bound. Standard types only, so that the
// benchmark's side over the configuration database object may include it;
// one thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class CalendarSyncRawOdbc {
 public:
  // Connects; null with the reason in *error.
  static std::unique_ptr<CalendarSyncRawOdbc> Connect(const std::string& odbc, std::string* error);
  ~CalendarSyncRawOdbc();

  // The attendees of the meeting whose PseudoRefId begins as `pattern`
  // says (a LIKE pattern with "!" as its escape character): address to
  // meeting status, as the configuration database object gives them. False
  // on failure.
  bool MeetingAttendees(const std::string& pattern, std::map<std::string, int>* attendees);
  // Revision 1 on the calendar rows of `ids`, in one UPDATE ... WHERE Id =
  // ANY(?) with the ids as one array parameter. False on failure.
  bool MarkInProgress(const std::vector<int>& ids);
  // The user's mail rows in DeliveryStatus 8 or 16 up to `peak`, read in
  // blocks of bound row arrays, then marked Filtered with their own status
  // in one UPDATE over their Ids. The rows handed out; -1 on failure.
  long Rescan(int user, int peak);

 private:
  CalendarSyncRawOdbc() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
};

}  // namespace bench
