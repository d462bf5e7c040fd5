// SOCI's headers (and through its ODBC backend's, unixODBC's) only: see
// soci_peer.h.
#include "bench/soci_peer.h"

#include <soci/odbc/soci-odbc.h>
#include <soci/soci.h>

#include <ctime>
#include <exception>
#include <map>
#include <vector>

namespace bench {
namespace {

// RETURNING Id lets the insert read the new row's identity back through an into binding.
constexpr char kInsert[] = "INSERT INTO RecordTest (Name, Count) VALUES (?, ?) RETURNING Id";
constexpr char kSelect[] = "SELECT Name, Count FROM RecordTest WHERE Id = ?";
constexpr char kUpdate[] = "UPDATE RecordTest SET Count = ? WHERE Id = ?";
constexpr char kDelete[] = "DELETE FROM RecordTest WHERE Id = ?";

// One column's vectors of a bulk read: the one of the column's type is
// bound, with the indicators.
struct BulkColumn {
  // Only the vector matching type is sized and bound; the rest stay empty.
  soci::data_type type = soci::dt_string;
  std::vector<std::string> texts;
  std::vector<int> ints;
  std::vector<long long> bigs;
  std::vector<double> reals;
  std::vector<std::tm> times;
  std::vector<soci::indicator> indicators;
};

}  // namespace

// The statements kept with one session of the pool, and the variables they
// are bound to.
struct KeptStatements {
  // Each statement below is bound to the addresses of these members, so the object is held through
  // a unique_ptr and must not move.
  explicit KeptStatements(soci::session& session) : session(session) {}
  soci::session& session;
  // SelectById, prepared for one text.
  std::string selectSql;
  std::unique_ptr<soci::statement> selectById;
  int selectKey = 0, selectId = 0;
  std::string selectName;
  soci::indicator selectNameNull = soci::i_ok;
  // The record's four.
  std::unique_ptr<soci::statement> insert, select, update, remove;
  std::string name;
  int count = 0, key = 0;
  long long newId = -1;
  std::string readName;
  soci::indicator readNameNull = soci::i_ok;
  int readCount = -1;
};

struct SociPeer::Impl {
  explicit Impl(std::size_t sessions) : pool(sessions) {}
  soci::connection_pool pool;
  // Indexed by pool position: entry i serves the session at pool.at(i).
  std::vector<std::unique_ptr<KeptStatements>> kept;
  // The SOCI data types of the columns of each bulk-read text, found once
  // (as a reader written for a known table knows them).
  std::map<std::string, std::vector<soci::data_type>> columnTypes;
};

namespace {

// A session leased from the pool for one operation (what soci::session's
// pool constructor does), with its position for the statements kept.
class Lease {
 public:
  // lease() waits for a free session; the destructor returns it, also when the work throws.
  explicit Lease(soci::connection_pool& pool) : pool_(pool), position_(pool.lease()) {}
  ~Lease() { pool_.give_back(position_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  std::size_t position() const { return position_; }
  soci::session& session() { return pool_.at(position_); }

 private:
  soci::connection_pool& pool_;
  std::size_t position_;
};

// Runs `work`; its exception's text goes to *error and `failed` is returned.
template <typename Result, typename Work>
Result Guarded(std::string* error, Result failed, Work work) {
  // Only std::exception is caught; its text replaces *error and the failed value is returned.
  try {
    return work();
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return failed;
}

}  // namespace

std::unique_ptr<SociPeer> SociPeer::Connect(const std::string& odbc, std::size_t sessions, std::string* error) {
  std::unique_ptr<SociPeer> peer(new SociPeer());
  try {
    peer->impl_ = std::make_unique<Impl>(sessions);
    soci::connection_parameters parameters(soci::odbc, odbc);
    parameters.set_option(soci::odbc_option_driver_complete, "0");  // SQL_DRIVER_NOPROMPT
    for (std::size_t i = 0; i < sessions; ++i) {
      // Sessions are opened in pool order and kept is filled in the same order, so a lease's
      // position indexes its statements.
      soci::session& session = peer->impl_->pool.at(i);
      session.open(parameters);
      peer->impl_->kept.push_back(std::make_unique<KeptStatements>(session));
    }
  } catch (const std::exception& e) {
    *error = e.what();
    // The partly built peer is destroyed here, closing the sessions already opened.
    return nullptr;
  }
  return peer;
}

SociPeer::~SociPeer() = default;

bool SociPeer::SelectById(const std::string& sql, int id, bool kept) {
  return Guarded(&error_, false, [&] {
    Lease lease(impl_->pool);
    if (!kept) {
      int got = -1;
      std::string name;
      // If no row comes back, got stays -1 and the call answers false.
      soci::indicator nameNull = soci::i_null;
      lease.session() << sql, soci::use(id), soci::into(got), soci::into(name, nameNull);
      return got == id && nameNull == soci::i_ok && !name.empty();
    }
    KeptStatements& k = *impl_->kept[lease.position()];
    if (!k.selectById || k.selectSql != sql) {
      k.selectSql = sql;
      k.selectById = std::make_unique<soci::statement>(
          (k.session.prepare << sql, soci::use(k.selectKey), soci::into(k.selectId),
           soci::into(k.selectName, k.selectNameNull)));
    }
    k.selectKey = id;
    // Reset before each run, so a run that fetches no row cannot pass with the previous call's id.
    k.selectId = -1;
    return k.selectById->execute(true) && k.selectId == id && k.selectNameNull == soci::i_ok &&
           !k.selectName.empty();
  });
}

long long SociPeer::Insert(const std::string& name, int count, bool kept) {
  return Guarded(&error_, -1LL, [&] {
    Lease lease(impl_->pool);
    long long id = -1;
    if (!kept) {
      lease.session() << kInsert, soci::use(name), soci::use(count), soci::into(id);
      return id;
    }
    KeptStatements& k = *impl_->kept[lease.position()];
    if (!k.insert) {
      k.insert = std::make_unique<soci::statement>(
          (k.session.prepare << kInsert, soci::use(k.name), soci::use(k.count), soci::into(k.newId)));
    }
    k.name = name;
    k.count = count;
    // Reset so that a run bringing no identity back returns -1.
    k.newId = -1;
    return k.insert->execute(true) ? k.newId : -1LL;
  });
}

int SociPeer::Select(int id, bool kept) {
  return Guarded(&error_, -1, [&] {
    Lease lease(impl_->pool);
    if (!kept) {
      std::string name;
      soci::indicator nameNull = soci::i_null;
      int count = -1;
      lease.session() << kSelect, soci::use(id), soci::into(name, nameNull), soci::into(count);
      return count;
    }
    KeptStatements& k = *impl_->kept[lease.position()];
    if (!k.select) {
      k.select = std::make_unique<soci::statement>(
          (k.session.prepare << kSelect, soci::use(k.key), soci::into(k.readName, k.readNameNull),
           soci::into(k.readCount)));
    }
    k.key = id;
    // Reset so that a missing row reads as -1 rather than the previous count.
    k.readCount = -1;
    return k.select->execute(true) ? k.readCount : -1;
  });
}

bool SociPeer::Update(int id, int count, bool kept) {
  return Guarded(&error_, false, [&] {
    Lease lease(impl_->pool);
    if (!kept) {
      soci::statement st = (lease.session().prepare << kUpdate, soci::use(count), soci::use(id));
      st.execute(true);
      // The check passes only when exactly one row changed; zero rows or several give false.
      return st.get_affected_rows() == 1;
    }
    KeptStatements& k = *impl_->kept[lease.position()];
    if (!k.update) {
      k.update = std::make_unique<soci::statement>((k.session.prepare << kUpdate, soci::use(k.count), soci::use(k.key)));
    }
    k.count = count;
    k.key = id;
    k.update->execute(true);
    return k.update->get_affected_rows() == 1;
  });
}

bool SociPeer::Delete(int id, bool kept) {
  return Guarded(&error_, false, [&] {
    Lease lease(impl_->pool);
    if (!kept) {
      soci::statement st = (lease.session().prepare << kDelete, soci::use(id));
      st.execute(true);
      return st.get_affected_rows() == 1;
    }
    KeptStatements& k = *impl_->kept[lease.position()];
    if (!k.remove) k.remove = std::make_unique<soci::statement>((k.session.prepare << kDelete, soci::use(k.key)));
    k.key = id;
    k.remove->execute(true);
    return k.remove->get_affected_rows() == 1;
  });
}

long SociPeer::ReadInBlocks(const std::string& sql, int server, std::size_t block, std::size_t* cells) {
  return Guarded(&error_, -1L, [&] {
    Lease lease(impl_->pool);
    soci::session& session = lease.session();
    // Column types are looked up by the exact SQL text; the first call for a text fills the entry.
    std::vector<soci::data_type>& types = impl_->columnTypes[sql];
    if (types.empty()) {
      soci::row described;
      // Running the text with LIMIT 0 appended returns no rows but describes the columns. The text
      // must therefore take two parameters, both given server, and accept a trailing LIMIT.
      session << sql + " LIMIT 0", soci::use(server), soci::use(server), soci::into(described);
      for (std::size_t c = 0; c < described.size(); ++c) types.push_back(described.get_properties(c).get_data_type());
    }
    std::vector<BulkColumn> columns(types.size());
    soci::statement st(session);
    st.exchange(soci::use(server));
    st.exchange(soci::use(server));
    for (std::size_t c = 0; c < types.size(); ++c) {
      BulkColumn& column = columns[c];
      column.type = types[c];
      column.indicators.resize(block);
      switch (column.type) {
        case soci::dt_date:
          column.times.resize(block);
          st.exchange(soci::into(column.times, column.indicators));
          break;
        case soci::dt_double:
          column.reals.resize(block);
          st.exchange(soci::into(column.reals, column.indicators));
          break;
        case soci::dt_integer:
          column.ints.resize(block);
          st.exchange(soci::into(column.ints, column.indicators));
          break;
        case soci::dt_long_long:
        // Unsigned 64-bit columns are read into the signed vector as well.
        case soci::dt_unsigned_long_long:
          column.bigs.resize(block);
          st.exchange(soci::into(column.bigs, column.indicators));
          break;
        // Strings and any other type are read as text.
        default:
          column.texts.resize(block);
          st.exchange(soci::into(column.texts, column.indicators));
          break;
      }
    }
    // The exchanges above must precede define_and_bind, which binds the vectors and the server
    // parameters to the prepared text.
    st.alloc();
    st.prepare(sql);
    st.define_and_bind();
    long rows = 0;
    std::size_t present = 0;
    // execute(true) fetches the first block; each fetch the next, the
    // vectors cut to the rows it brought.
    for (bool more = st.execute(true); more; more = st.fetch()) {
      // The first column's indicator count is taken as the row count of every column; e.g. 100,000
      // rows with a block of 1000 give 100 fetches of 1000.
      const std::size_t got = columns.front().indicators.size();
      for (const BulkColumn& column : columns) {
        // Cells not NULL are counted over every column of the block.
        for (std::size_t r = 0; r < got; ++r) present += column.indicators[r] == soci::i_ok ? 1 : 0;
      }
      rows += static_cast<long>(got);
    }
    *cells = present;
    return rows;
  });
}

bool SociPeer::BackendPids(std::vector<int>* pids) {
  return Guarded(&error_, false, [&] {
    Lease lease(impl_->pool);
    // The vector is sized to 1000 so that one fetch can bring up to 1000 pids; it then holds only
    // the rows fetched, and an empty result answers false.
    pids->assign(1000, 0);
    lease.session() << "SELECT pid FROM pg_stat_activity WHERE datname = current_database()", soci::into(*pids);
    return !pids->empty();
  });
}

}  // namespace bench
