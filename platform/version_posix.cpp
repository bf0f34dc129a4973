// version_posix.cpp -- POSIX executables carry no version resource: the
// version is the one the build compiled in.
#include "platform/version.h"

#ifndef KOR_VERSION_PARTES
#error "the build must define KOR_VERSION_PARTES (the project's version as a,b,c,d)"
#endif

namespace plataforma {

VersionArchivo version_archivo(const char*) {
  VersionArchivo version;
  const int partes[4] = {KOR_VERSION_PARTES};
  for (int i = 0; i < 4; ++i) version.partes[i] = partes[i];
  return version;
}

}  // namespace plataforma
