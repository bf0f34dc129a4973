// archivos_windows.cpp -- file moves and the log's files on Windows.
#include "platform/archivos.h"

#include <cerrno>
#include <string>
// Winsock's header before windows.h, which ACE's headers bring in after it.
#include <winsock2.h>
#include <windows.h>

#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_sys_stat.h>

namespace plataforma {

// The ACL the folder passes on decides who reads the log, as for every other
// file of the agent.
int crear_carpeta_privada(const char* ruta) { return ACE_OS::mkdir(ruta); }

FILE* abrir_archivo_privado(const char* ruta, const char* modo) { return ACE_OS::fopen(ruta, modo); }

int mover_reemplazando(const char* desde, const char* hacia) {
  if (::MoveFileExA(desde, hacia, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return 0;
  switch (::GetLastError()) {
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return static_cast<int>(::GetLastError());
  }
}

std::string unir_ruta(const std::string& directorio, const std::string& nombre) {
  return directorio + "\\" + nombre;
}

std::string ruta_absoluta(const std::string& ruta) {
  char resuelta[MAX_PATH];
  const DWORD largo = ::GetFullPathNameA(ruta.c_str(), sizeof resuelta, resuelta, nullptr);
  if (largo == 0 || largo >= sizeof resuelta) return ruta;
  return resuelta;
}

}  // namespace plataforma
