#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::records {

// What one target went through in one attempt of one run.
struct BoardRecord {
  std::string runId;        // the same for every record of one run (all attempts)
  int attempt = 1;          // 1, then 2, 3, ... for --retry
  std::string utcTime;      // ISO 8601 UTC with "Z", when the attempt ended
  std::string station;      // host name
  std::string version;      // program version, "1.00"
  std::string operation;    // "write", "verify", "erase", "read", "blank-check"
  std::string targetDescription;
  std::optional<int> slot;  // fixture slot, when a slot map was given
  uint32_t targetNumber = 0;
  std::string devicePath;
  std::string firmware;
  std::string chipName;
  std::string imageSha256;              // lower-case hex; empty when no image
  std::optional<uint32_t> crc32;        // of the target's flash after the run
  std::optional<uint64_t> serialNumber; // the number written or expected
  uint64_t bytesWritten = 0;
  double durationSeconds = 0;
  double rateKiBps = 0;
  std::string result;  // "pass" or "fail"
  int status = 0;
  std::string statusText;
};

// Which records `Records` returns, oldest first.
struct RecordQuery {
  std::optional<std::string> since;  // ISO 8601 time; records at or after it
  std::optional<uint64_t> serialNumber;
};

// What a store call came to: empty `error` on success, else why, as one
// sentence for the user.
struct StoreResult {
  std::string error;
  bool Ok() const { return error.empty(); }
};

// The record store: one table of board records, named serial number
// sequences and every number handed out from them. An embedded SQLite
// database by default, or a PostgreSQL server shared by several stations;
// the schema and the code are the same, only the driver differs.
class RecordStore {
 public:
  // "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME" (HOST may be a socket
  // folder, written URL-encoded: %2Ftmp%2Fpg), "sqlite:PATH", or a plain
  // PATH to an SQLite file. Empty: DefaultLocation().
  static std::unique_ptr<RecordStore> Open(const std::string& url, StoreResult* result);
  // $XDG_DATA_HOME/Zentor/QUARNEL/records.sqlite (else ~/.local/share/...).
  static std::string DefaultLocation();

  virtual ~RecordStore() = default;

  // Adds every record in one transaction: all are kept or none.
  virtual StoreResult Add(const std::vector<BoardRecord>& records) = 0;
  virtual StoreResult Records(const RecordQuery& query, std::vector<BoardRecord>* out) = 0;

  // A new sequence whose first number is `first`; an existing name is refused.
  virtual StoreResult CreateSequence(const std::string& name, uint64_t first) = 0;
  // The next `count` numbers of the sequence, in one transaction, each noted
  // as handed out to `station`. Never the same number twice, also between
  // processes and stations that allocate at once.
  virtual StoreResult Allocate(const std::string& name, uint32_t count, const std::string& station,
                               std::vector<uint64_t>* numbers) = 0;
  // A handed-out number whose board passed ("used") or failed ("spoiled"):
  // it is never handed out again either way.
  virtual StoreResult MarkUsed(const std::string& name, uint64_t number) = 0;
  virtual StoreResult MarkSpoiled(const std::string& name, uint64_t number) = 0;
};

// Records as CSV (a header line, then one line per record, RFC 4180
// quoting) and as a JSON array.
std::string RecordsCsv(const std::vector<BoardRecord>& records);
std::string RecordsJson(const std::vector<BoardRecord>& records);

}  // namespace quarnel::records
