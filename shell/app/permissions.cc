#include "shell/app/permissions.h"

#include <string>

namespace vendoria::app {

Status CheckBuiltinCommand(std::string_view name, std::string_view, bool) {
  return Status::Error("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace vendoria::app
