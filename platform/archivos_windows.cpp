// archivos_windows.cpp -- file moves on Windows.
#include <windows.h>

#include <cerrno>

#include "platform/archivos.h"

namespace plataforma {

int mover_reemplazando(const char* desde, const char* hacia) {
  if (::MoveFileExA(desde, hacia, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return 0;
  switch (::GetLastError()) {
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
      return EEXIST;
    default:
      return static_cast<int>(::GetLastError());
  }
}

}  // namespace plataforma
