#include "shell/db/db_service.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "shell/db/connection.h"
#include "shell/db/names.h"
#include "shell/db/reply_buffer.h"
#include "shell/db/statement_commands.h"

namespace vendoria::db {
namespace {

// The size of the last db_all reply. A large reply grown by doubling touches
// about twice its size in fresh memory, page by page; reserving what the
// previous reply needed (the front end repeats its queries) touches it once,
// in huge pages where the system has them. Untouched room costs no pages.
std::atomic<size_t> g_last_rows_size{0};
constexpr size_t kMaxRowsReserve = size_t{64} << 20;

std::string NotOpenText(const std::string& name) { return "La base « " + name + " » n’est pas ouverte."; }

// Runs `work` on the connection named `name` (exact bytes) with the map's
// lock held for the whole of it.
template <typename Work>
Result<JsonText> WithConnection(DesktopState& desktop, const std::string& name, Work work) {
  std::lock_guard<std::mutex> lock(desktop.connections.mu);
  auto it = desktop.connections.open.find(name);
  if (it == desktop.connections.open.end()) return Result<JsonText>::Error(NotOpenText(name));
  return work(it->second.get());
}

}  // namespace

Result<JsonText> Open(DesktopState& desktop, const std::string& name) {
  if (!IsValidDatabaseName(name)) return Result<JsonText>::Error("Nom de base invalide : " + name);
  std::lock_guard<std::mutex> lock(desktop.connections.mu);
  auto& open = desktop.connections.open;
  if (open.contains(name)) return kJsonNull;
  Status folder = CreateFolders(desktop.databases_dir);
  if (!folder.ok()) return Result<JsonText>::Error("Dossier des données inaccessible : " + folder.message());
  Result<SqliteConnection> connection = OpenConnection((desktop.databases_dir / name).string());
  if (!connection.ok()) return Result<JsonText>::Error(connection.error());
  open.emplace(name, std::move(connection).value());
  return kJsonNull;
}

Result<JsonText> Close(DesktopState& desktop, const std::string& name) {
  std::lock_guard<std::mutex> lock(desktop.connections.mu);
  // Erasing closes the connection under the lock; a failing close is ignored.
  desktop.connections.open.erase(name);
  return kJsonNull;
}

Result<JsonText> Exec(DesktopState& desktop, const std::string& name, const std::string& sql) {
  return WithConnection(desktop, name, [&](sqlite3* db) -> Result<JsonText> {
    Status s = ExecBatch(db, sql);
    if (!s.ok()) return Result<JsonText>::Error(s.message());
    return kJsonNull;
  });
}

Result<JsonText> All(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params) {
  return WithConnection(desktop, name, [&](sqlite3* db) -> Result<JsonText> {
    JsonText rows;
    ReserveReplyText(&rows, std::min(g_last_rows_size.load(std::memory_order_relaxed) + 1024, kMaxRowsReserve));
    rows.push_back('[');
    Result<size_t> count = QueryRows(db, sql, params, kNoRowLimit, &rows);
    if (!count.ok()) return Result<JsonText>::Error(count.error());
    rows.push_back(']');
    g_last_rows_size.store(rows.size(), std::memory_order_relaxed);
    return rows;
  });
}

Result<JsonText> First(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params) {
  return WithConnection(desktop, name, [&](sqlite3* db) -> Result<JsonText> {
    JsonText row;
    Result<size_t> count = QueryRows(db, sql, params, 1, &row);
    if (!count.ok()) return Result<JsonText>::Error(count.error());
    return count.value() == 0 ? kJsonNull : row;
  });
}

Result<JsonText> Run(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params) {
  return WithConnection(desktop, name, [&](sqlite3* db) -> Result<JsonText> {
    Result<RunResult> result = RunStatement(db, sql, params);
    if (!result.ok()) return Result<JsonText>::Error(result.error());
    return RunResultText(result.value());
  });
}

}  // namespace vendoria::db
