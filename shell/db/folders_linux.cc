// The databases folder on the file system.
#include <system_error>

#include "shell/common/text.h"
#include "shell/db/connection.h"

namespace vendoria::db {

Status CreateFolders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::Error(OsErrorText(ec.value()));  // the generic category carries errno
  return Status::Ok();
}

}  // namespace vendoria::db
