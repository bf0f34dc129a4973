// archivos_posix.cpp -- file moves on POSIX systems.
#include "platform/archivos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace plataforma {
namespace {

// Copies `desde` into a temporary name beside `hacia`, then renames it over
// `hacia`, so a reader never sees a half-copied target.
int copiar_sobre(const char* desde, const char* hacia) {
  const int origen = ::open(desde, O_RDONLY | O_CLOEXEC);
  if (origen < 0) return errno;
  const std::string temporal = std::string(hacia) + ".tmp";
  const int destino = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (destino < 0) {
    const int error = errno;
    ::close(origen);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t leidos = ::read(origen, buffer, sizeof buffer);
    if (leidos == 0) break;
    if (leidos < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    for (ssize_t hecho = 0; hecho < leidos;) {
      const ssize_t escritos = ::write(destino, buffer + hecho, static_cast<size_t>(leidos - hecho));
      if (escritos < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      hecho += escritos;
    }
    if (error != 0) break;
  }
  ::close(origen);
  if (::close(destino) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporal.c_str(), hacia) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporal.c_str());
    return error;
  }
  ::unlink(desde);
  return 0;
}

}  // namespace

int mover_reemplazando(const char* desde, const char* hacia) {
  if (::rename(desde, hacia) == 0) return 0;
  const int error = errno;
  if (error != EXDEV) return error;
  return copiar_sobre(desde, hacia);
}

std::string unir_ruta(const std::string& directorio, const std::string& nombre) {
  return directorio + "/" + nombre;
}

std::string ruta_absoluta(const std::string& ruta) {
  if (ruta.empty() || ruta[0] == '/') return ruta;
  char resuelta[PATH_MAX];
  if (::realpath(ruta.c_str(), resuelta) == nullptr) return ruta;
  return resuelta;
}

}  // namespace plataforma
