// entrada.cpp -- the entry steps of the program.
#include "service/entrada.h"

#include <cstdio>
#include <string>
#include <vector>

#include <ace/OS_NS_stdlib.h>
#include <ace/OS_NS_unistd.h>

#include "control/st_wrk.h"
#include "platform/archivos.h"
#include "platform/energia.h"
#include "platform/entorno.h"
#include "platform/senales.h"
#include "platform/version.h"
#include "service/Process.h"
#include "support/utilidades.h"

namespace {

// Turns the way the program was started into the facts the rest of the agent runs on, then hands
// over the command line. entrada splits argv[0] into directory and file name. From those it builds
// the version text, sets the installation root in the environment and gives the process-wide
// service its full path. The order matters: the location feeds each of these steps, and the shared
// st_wrk state and KORROOTDIR are filled in before Process runs. Progress goes to stderr
// throughout.
const char kSeccion[] = "KORDLV";
const char kArchivoConfiguracion[] = "KORDLV.cfg";

// Falls back to "." when getcwd fails, which includes a path that does not fit in the buffer, so
// callers get a usable relative directory instead of an empty one.
std::string directorio_actual() {
  char buffer[4096];
  if (ACE_OS::getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

// The log is not open yet when the entry steps run; the lines are kept for
// whoever calls this with one.
plataforma::VersionArchivo leer_version(const UbicacionPrograma& programa, NUB::nubLog* log) {
  std::fprintf(stderr, "Antes del GetFileVersion\n");
  const std::string ruta = plataforma::unir_ruta(programa.directorio, programa.archivo);
  const plataforma::VersionArchivo version = plataforma::version_archivo(ruta.c_str());
  if (log != nullptr) {
    // The result says which of the three lookup steps failed, and each has its own message with
    // the error code; ninguno logs nothing.
    switch (version.fallo) {
      case plataforma::FalloVersion::tamano:
        log->log(0, "ERROR: en GetFileVersionInfoSize: %d\n", version.codigo);
        break;
      case plataforma::FalloVersion::datos:
        log->log(0, "ERROR: en GetFileVersionInfo: %d\n", version.codigo);
        break;
      case plataforma::FalloVersion::consulta:
        log->log(0, "ERROR: en VerQueryValue: %d\n", version.codigo);
        break;
      case plataforma::FalloVersion::ninguno:
        break;
    }
  }
  std::fprintf(stderr, "Despues del GetFileVersion\n");
  return version;
}

}  // namespace

// Works on a copy of the text, so moving the caller's pointer at the end does not disturb the
// result. For "./bin/kordlv" the last separator is at 5: "./bin" is made absolute, the file is
// "kordlv" and the pointer advances by 6. A null pointer is treated as an empty name.
UbicacionPrograma ubicar_programa(char** argv0) {
  const std::string texto = *argv0 != nullptr ? *argv0 : "";
  std::fprintf(stderr, "Argv[0]=%s\n", texto.c_str());
  const std::string::size_type ultimo = texto.find_last_of("/\\");
  const int posicion = ultimo == std::string::npos ? -1 : static_cast<int>(ultimo);
  std::fprintf(stderr, "Antes de ultimo=%d\n", posicion);
  UbicacionPrograma programa;
  // With no separator the text is already a bare name, so the caller's pointer stays where it is.
  if (posicion < 0) {
    programa.directorio = directorio_actual();
    programa.archivo = texto;
    return programa;
  }
  std::fprintf(stderr, "Antes de auxiliar=%d\n", posicion);
  // A relative directory ("./kordlv", "bin/kordlv") is made absolute so that
  // its parent is the real installation root.
  programa.directorio = plataforma::ruta_absoluta(texto.substr(0, ultimo));
  programa.archivo = texto.substr(ultimo + 1);
  *argv0 += ultimo + 1;
  return programa;
}

// version_de finds the version by its position, third between semicolons, so a field added before
// it must be matched there.
std::string armar_verinfo(const UbicacionPrograma& programa, const char* build_fecha, const char* build_hora,
                          const int partes[4], const std::string& maquina) {
  return plataforma::unir_ruta(programa.directorio, programa.archivo) + ";" + build_fecha + "," + build_hora +
         ";" + std::to_string(partes[0]) + "." + std::to_string(partes[1]) + "." + std::to_string(partes[2]) +
         "." + std::to_string(partes[3]) + ";" + maquina;
}

std::string version_de(const std::string& verinfo) {
  const std::vector<std::string> campos = dividir(verinfo, ';');
  return campos.size() > 2 ? campos[2] : "0.0.0.0";
}

// Cuts at the last separator of either kind: "/opt/kor/bin" gives "/opt/kor", while "." has none
// and is its own root.
std::string fijar_raiz(const std::string& directorio) {
  const std::string::size_type corte = directorio.find_last_of("/\\");
  const std::string raiz = corte == std::string::npos ? directorio : directorio.substr(0, corte);
  plataforma::fijar_variable_entorno("KORROOTDIR", raiz.c_str());
  std::fprintf(stderr, "PutEnv=(KORROOTDIR=%s)\n", raiz.c_str());
  return raiz;
}

int entrada(int argc, char* argv[], const char* build_fecha, const char* build_hora) {
  // Created first, so destroyed after every other process-wide object: the
  // log it owns outlives whoever writes to it.
  st_wrk& estado = st_wrk::instancia();

  // This also shortens argv[0], so the parameter listing below and Process see the bare file name.
  const UbicacionPrograma programa = ubicar_programa(&argv[0]);
  const plataforma::VersionArchivo version = leer_version(programa, estado.log);
  estado.set_verinfo(armar_verinfo(programa, build_fecha, build_hora, version.partes,
                                   variable_entorno_s("COMPUTERNAME", "Unknown")));
  std::fprintf(stderr, "VerInfo=(%s)\n", estado.verinfo().c_str());
  fijar_raiz(programa.directorio);
  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "parametro %d => (%s)\n", i, argv[i]);

  // The first argument names the service, with the section name as fallback. The configuration
  // section stays kSeccion whatever the service is called.
  const std::string servicio = argc > 1 ? argv[1] : kSeccion;
  estado.seccion = kSeccion;
  estado.set_nombre_programa(programa.archivo);
  estado.set_nombre_servicio(servicio);

  // Installed as a service, the program is run by the path it was started by.
  Service_::instance()->ubicar(plataforma::unir_ruta(programa.directorio, programa.archivo));

  plataforma::mantener_despierto();
  plataforma::ignorar_escritura_sin_lector();

  return Process::instance()->ejecuta(argc, argv, servicio.c_str(), kArchivoConfiguracion, kSeccion,
                                      build_fecha, build_hora);
}
