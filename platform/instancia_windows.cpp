// instancia_windows.cpp -- the root's lock on Windows: a named mutex whose
// name is derived from the root's normalised absolute path. The handle stays
// open for the process's life; the system drops the object with the last
// handle, however the process ends.
#include "platform/instancia.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
// Winsock's header before windows.h, which ACE's headers bring in after it.
#include <winsock2.h>
#include <windows.h>

#include "platform/archivos.h"

namespace plataforma {
namespace {

std::mutex g_lock;
HANDLE g_raiz = nullptr;  // guarded by g_lock
std::string g_nombre;     // the held mutex's name; guarded by g_lock

// The same folder however it is written: absolute, one separator, no
// trailing one, case folded (the file system ignores case).
std::string normalizar(const std::string& raiz) {
  std::string ruta = ruta_absoluta(raiz);
  for (char& c : ruta) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (ruta.size() > 3 && ruta.back() == '\\') ruta.pop_back();
  return ruta;
}

// FNV-1a, 64 bits: object names may not hold the path's backslashes.
std::string nombre_mutex(const std::string& ruta) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : ruta) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char nombre[64];
  std::snprintf(nombre, sizeof nombre, "Local\\kordlv-%016llx", static_cast<unsigned long long>(h));
  return nombre;
}

}  // namespace

ResultadoRaiz tomar_raiz(const std::string& raiz, long* pid_dueno) {
  *pid_dueno = 0;
  const std::string nombre = nombre_mutex(normalizar(raiz));
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_raiz != nullptr && nombre == g_nombre) return ResultadoRaiz::tomada;
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, nombre.c_str());
  if (mutex == nullptr) {
    errno = EACCES;
    return ResultadoRaiz::sin_bloqueo;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return ResultadoRaiz::ocupada;
  }
  if (g_raiz != nullptr) ::CloseHandle(g_raiz);
  g_raiz = mutex;
  g_nombre = nombre;
  return ResultadoRaiz::tomada;
}

}  // namespace plataforma
