// configuracion_fuzz.cpp -- feeds arbitrary bytes, written to a file, to the
// import of the settings store as the agent loads KORDLV.cfg, then does with
// the store what the agent does at start: the defaults, the site secrets and
// the settings listing. Whatever the file holds, the import ends with a
// result; every value name it stored reads back; the defaults leave no
// essential setting missing; the secrets come out well formed; the listing
// stays within its bound.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "control/Configuracion.h"
#include "control/Parametros.h"
#include "control/st_wrk.h"
#include "fuzz/fuzz_comun.h"

namespace {

using fuzz::comprobar;

const char kSeccion[] = "KORDLV";

// A directory of this process's own for the file.
const std::string& directorio() {
  static const std::string* d = [] {
    char plantilla[] = "/tmp/kor_configuracion_fuzz_XXXXXX";
    const char* hecho = mkdtemp(plantilla);
    comprobar(hecho != nullptr);
    return new std::string(hecho);
  }();
  return *d;
}

bool escribir(const std::string& ruta, const uint8_t* datos, size_t n) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(datos, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// The names the file may open sections under: the text between the first
// '[' and ']' of each line. A name the import did not take reads as a
// missing section.
std::set<std::string> secciones(const uint8_t* datos, size_t n) {
  std::set<std::string> nombres;
  size_t i = 0;
  while (i < n) {
    size_t fin = i;
    while (fin < n && datos[fin] != '\n') ++fin;
    const std::string linea(reinterpret_cast<const char*>(datos + i), fin - i);
    const size_t abre = linea.find('[');
    const size_t cierra = linea.find(']');
    if (abre != std::string::npos && cierra != std::string::npos && cierra > abre)
      nombres.insert(linea.substr(abre + 1, cierra - abre - 1));
    i = fin + 1;
  }
  nombres.insert(kSeccion);
  return nombres;
}

// Every name a section lists is there: a missing value reads "0" as a
// number text and "" as a plain one, a stored one the same both ways.
void comprobar_seccion(Configuracion& cfg, const std::string& seccion) {
  std::set<std::string> vistos;
  for (const std::string& nombre : cfg.get_names(seccion.c_str())) {
    comprobar(vistos.insert(nombre).second);
    comprobar(cfg.get(seccion.c_str(), nombre.c_str()) == cfg.get(seccion.c_str(), nombre.c_str(), true));
    cfg.get_int(seccion.c_str(), nombre.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  const std::string& dir = directorio();
  if (!escribir(dir + "/entrada.cfg", datos, n)) return 0;
  Configuracion cfg;
  if (cfg.load("entrada.cfg", dir.c_str()) != 0) return 0;
  for (const std::string& seccion : secciones(datos, n)) comprobar_seccion(cfg, seccion);

  Parametros parametros(cfg, kSeccion);
  parametros.escribir_defectos();
  for (const char* clave : {"MMAX", "TMAX", "CONEXIONES", "ROL", "IP_KOR_1", "IP_KOR_2", "IP_KOR_3",
                            "PORTTARGET_1", "STARTTIME", "ENDTIME", "PREFIJO_CLAVE", "VECTOR_AES"})
    comprobar(cfg.get(kSeccion, clave) != "0");
  const std::string prefijo = parametros.aplicar_secretos(nullptr);
  comprobar(Parametros::prefijo_valido(prefijo) && cfg.get(kSeccion, "PREFIJO_CLAVE") == prefijo);
  comprobar(parametros.listado("fuzz").size() < st_wrk::kParametros);
  return 0;
}
