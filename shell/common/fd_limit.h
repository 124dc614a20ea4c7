// The process's limit on open descriptors.
#pragma once

namespace vendoria {

// Raises the soft limit on open files to the hard limit, so that many
// connections at once leave descriptors for databases and the vault. Best
// effort: a limit that cannot be raised stays as it was.
void RaiseOpenFileLimit();

}  // namespace vendoria
