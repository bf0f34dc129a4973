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

// The input as a file of its own in the temporary directory, removed when
// the run is over: a run leaves nothing behind.
class Archivo {
 public:
  Archivo(const uint8_t* datos, size_t n) {
    char plantilla[] = "/tmp/kor_configuracion_fuzz_XXXXXX";
    const int fd = mkstemp(plantilla);
    comprobar(fd != -1);
    ruta_ = plantilla;
    size_t escritos = 0;
    while (escritos < n) {
      const ssize_t rc = write(fd, datos + escritos, n - escritos);
      comprobar(rc > 0);
      escritos += static_cast<size_t>(rc);
    }
    comprobar(close(fd) == 0);
  }
  ~Archivo() { unlink(ruta_.c_str()); }
  Archivo(const Archivo&) = delete;
  Archivo& operator=(const Archivo&) = delete;

  std::string nombre() const { return ruta_.substr(ruta_.rfind('/') + 1); }
  std::string directorio() const { return ruta_.substr(0, ruta_.rfind('/')); }

 private:
  std::string ruta_;
};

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
  Configuracion cfg;
  {
    const Archivo archivo(datos, n);
    if (cfg.load(archivo.nombre().c_str(), archivo.directorio().c_str()) != 0) return 0;
  }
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
