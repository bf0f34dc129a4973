// revision_arranque.cpp -- the configuration check.
#include "service/revision_arranque.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Acceptor.h>

#include "accept/ClientesPermitidos.h"
#include "control/Parametros.h"
#include "control/Revision.h"
#include "libnub-1.0/vector_aes.h"
#include "platform/archivos.h"
#include "platform/errores.h"
#include "platform/instancia.h"
#include "support/horario.h"
#include "support/utilidades.h"

namespace {

// The values the log would run with: read before the defaults are written,
// as the start-up does.
struct AjustesLog {
  int nivel;
  int historico;
  int modo;
};

// Brings the log settings into the range used: a VLOG of 0 becomes 99, and a LOGBUF outside 1 to 6
// becomes 2, so 0 and 7 both give 2 while 6 is kept. DEBUG is taken as it is.
AjustesLog leer_ajustes_log(Configuracion& cfg, const char* seccion) {
  AjustesLog a;
  a.nivel = cfg.get_int(seccion, "DEBUG");
  a.historico = cfg.get_int(seccion, "VLOG");
  if (a.historico == 0) a.historico = 99;
  a.modo = cfg.get_int(seccion, "LOGBUF");
  if (a.modo < 1 || a.modo > 6) a.modo = 2;
  return a;
}

enum class Tipo { ninguno, carpeta, otro };

// A path whose stat fails for whatever reason counts as ninguno, so that value means "not
// reachable" as well as "does not exist". stat follows symbolic links, so a link to a folder is a
// carpeta.
Tipo tipo_de(const std::string& ruta) {
  ACE_stat info;
  if (ACE_OS::stat(ruta.c_str(), &info) != 0) return Tipo::ninguno;
  return (info.st_mode & S_IFMT) == S_IFDIR ? Tipo::carpeta : Tipo::otro;
}

// access answers for the account running the check, so the result holds for the agent only when
// both run under the same account.
bool escribible(const std::string& ruta) { return ACE_OS::access(ruta.c_str(), W_OK) == 0; }

// Both secrets are handled alike: a malformed value and one equal to the built-in value each give
// a warning, never an error, since the agent would still start. The messages name the setting but
// leave its value out, so the report does not reveal it.
void revisar_secretos(Configuracion& cfg, const char* seccion, Revision& revision) {
  const std::string prefijo = cfg.get(seccion, "PREFIJO_CLAVE");
  if (!Parametros::prefijo_valido(prefijo)) {
    revision.agregar(false, "PREFIJO_CLAVE mal formado (9 caracteres imprimibles): se usaria el valor incorporado");
  } else if (prefijo == st_wrk::kPrefijoClaveDefecto) {
    revision.agregar(false, "PREFIJO_CLAVE tiene el valor incorporado; use el acordado con el host");
  }
  const std::string vector = cfg.get(seccion, "VECTOR_AES");
  if (!NUB::fijar_vector_aes(vector)) {
    revision.agregar(false, "VECTOR_AES mal formado (32 digitos hexadecimales): se usaria el valor incorporado");
  } else if (vector == NUB::kVectorAesDefecto) {
    revision.agregar(false, "VECTOR_AES tiene el valor incorporado; use el acordado con el host");
  }
}

// The listening address: one the agent can resolve and bind on this
// machine, and the ports its connections listen on.
void revisar_escucha(Configuracion& cfg, const char* seccion, Revision& revision) {
  const std::string ip = cfg.get(seccion, "IPSOURCE_1");
  ACE_INET_Addr direccion;
  // Port 0 is enough here: this step only asks whether the text resolves to an address. Without
  // one, neither the bind test nor the port tests below can say anything, hence the return.
  if (direccion.set(static_cast<u_short>(0), ip.c_str()) == -1) {
    revision.agregar(true, "IPSOURCE_1=" + ip + " no es una direccion valida: ninguna conexion escucharia");
    return;
  }
  {
    ACE_SOCK_Acceptor prueba;
    // Binding to port 0 lets the system pick a free port, so a failure here concerns the address
    // itself and not a port in use.
    if (prueba.open(direccion, 1) == -1) {
      // errno is saved at once, because the calls and string building that follow may change it
      // before es_direccion_ajena examines it.
      const int error = errno;
      const std::string razon = texto_errno_s();
      revision.agregar(true, "no se puede escuchar en IPSOURCE_1=" + ip + " (ERRNO=" + std::to_string(error) + " " +
                                 razon + ")" +
                                 (plataforma::es_direccion_ajena(error) ? ": la direccion no es de esta maquina" : ""));
      return;
    }
    // An ACE_SOCK_Acceptor does not close its handle when destroyed, so the explicit close is what
    // releases the socket.
    prueba.close();
  }
  const int conexiones = cfg.get_int(seccion, "CONEXIONES");
  for (int n = 1; n <= conexiones; ++n) {
    const std::string sufijo = std::to_string(n);
    const int puerto = cfg.get_int(seccion, ("PORTSOURCE_" + sufijo).c_str());
    // Only connections with a positive port and a role starting with 'G' are tried; the rest are
    // passed over without a finding.
    if (puerto <= 0 || cfg.get(seccion, ("ROLINTERNO_" + sufijo).c_str())[0] != 'G') continue;
    ACE_INET_Addr direccion_puerto(static_cast<u_short>(puerto), ip.c_str());
    ACE_SOCK_Acceptor prueba;
    // Each port is opened for real and released at once. A failure is only a warning, because a
    // running agent may hold the port legitimately and would free it on a restart.
    if (prueba.open(direccion_puerto, 1) == -1) {
      revision.agregar(false, "PORTSOURCE_" + sufijo + "=" + std::to_string(puerto) + " en " + ip +
                                  " esta en uso (" + texto_errno_s() +
                                  "): por otro programa, o por el agente que ya corre en esta raiz");
    } else {
      prueba.close();
    }
  }
}

// The folders and files the agent writes under its root, and whether an
// agent runs on it already (the check itself runs beside it, before a
// restart: that is no error of the configuration).
void revisar_raiz(const std::string& raiz, Revision& revision) {
  // Stays 0 unless the owner is reported, and the message then leaves the pid out.
  long dueno = 0;
  if (plataforma::tomar_raiz(raiz, &dueno) == plataforma::ResultadoRaiz::ocupada) {
    revision.agregar(false, "ya corre un agente en la raiz " + raiz +
                                (dueno > 0 ? " (pid " + std::to_string(dueno) + ")" : std::string()) +
                                ": otro arranque en ella terminaria con 2 hasta que ese se detenga");
  }
  const std::string log = plataforma::unir_ruta(raiz, "log");
  switch (tipo_de(log)) {
    case Tipo::otro:
      revision.agregar(true, "la carpeta del log " + log + " no es una carpeta: el agente no arrancaria");
      break;
    case Tipo::carpeta:
      if (!escribible(log)) {
        revision.agregar(true, "no se puede escribir en la carpeta del log " + log + ": el agente no arrancaria");
      }
      break;
    case Tipo::ninguno:
      // A folder that is not there has to be created, so the permission that counts is the one on
      // the root.
      if (!escribible(raiz)) {
        revision.agregar(true, "no se puede crear la carpeta del log " + log + ": el agente no arrancaria");
      }
      break;
  }
  const std::string sesion = plataforma::unir_ruta(raiz, "DLV.id");
  const Tipo tipo_sesion = tipo_de(sesion);
  if (tipo_sesion == Tipo::carpeta) {
    // A writable root is enough to pass. With a read-only root, the session file must already
    // exist and be writable; otherwise it is an error.
    revision.agregar(false, sesion + " es una carpeta: los numeros de sesion no se guardarian");
  } else if (!escribible(raiz) && (tipo_sesion == Tipo::ninguno || !escribible(sesion))) {
    revision.agregar(true, "no se puede escribir " + sesion +
                               ": cada sesion terminaria apenas el host respondiera");
  }
  const std::string datos = plataforma::unir_ruta(raiz, "data");
  // A missing data folder gives no finding; only something else standing in its place does.
  if (tipo_de(datos) == Tipo::otro) {
    revision.agregar(false, datos + " no es una carpeta: sin contador de sesiones");
  }
}

}  // namespace

int revisar_configuracion(st_wrk& estado, const std::string& raiz, const char* archivo, const char* seccion,
                          std::FILE* salida) {
  const std::string directorio = plataforma::unir_ruta(raiz, "bin");
  const std::string ruta = plataforma::unir_ruta(directorio, archivo);
  std::fprintf(salida, "Revisando %s, seccion [%s]\n", ruta.c_str(), seccion);
  Configuracion& cfg = estado.cfg;
  if (cfg.load(archivo, directorio.c_str()) != 0) {
    // Tells an unreadable file from a badly written one. When access fails it also sets errno
    // afresh, and that is the reason texto_errno_s then prints.
    const bool legible = ACE_OS::access(ruta.c_str(), R_OK) == 0;
    std::fprintf(salida, "ERROR: no se puede cargar %s: %s\n", ruta.c_str(),
                 legible ? "no es un archivo de configuracion valido (una linea sin '=' o una seccion sin ']')"
                         : texto_errno_s().c_str());
    std::fprintf(salida, "RESULTADO: el agente no arrancaria\n");
    return kRevisionFallida;
  }
  Revision revision(cfg, seccion);
  // The file is examined before escribir_defectos adds the defaults, and the settings after it,
  // when the defaults are in place.
  revision.revisar_archivo();
  const AjustesLog log = leer_ajustes_log(cfg, seccion);
  Parametros parametros(cfg, seccion);
  parametros.escribir_defectos();
  revision.revisar_ajustes();
  const Horario horario = Horario::leer(cfg, seccion);
  if (horario.vacio()) {
    revision.agregar(true, "horario sin duracion: STARTTIME y ENDTIME son la misma hora (" +
                               texto_de_hora(horario.desde()) + "): el agente no arrancaria");
  }
  std::string mala;
  ClientesPermitidos permitidos;
  // On failure, mala holds the entry that could not be read, so the message can point at it.
  if (!permitidos.leer(cfg.get(seccion, "CLIENTES_PERMITIDOS"), &mala)) {
    revision.agregar(true, "CLIENTES_PERMITIDOS mal formado, entrada [" + mala + "]: el agente no arrancaria");
  }
  revisar_secretos(cfg, seccion, revision);
  revisar_escucha(cfg, seccion, revision);
  revisar_raiz(raiz, revision);

  int graves = 0;
  int avisos = 0;
  for (const Hallazgo& h : revision.hallazgos()) {
    std::fprintf(salida, "%s: %s\n", h.grave ? "ERROR" : "AVISO", h.texto.c_str());
    // The conditional yields one of the two counters itself, so each finding raises exactly one:
    // graves for an error, avisos for a warning.
    ++(h.grave ? graves : avisos);
  }
  // The listing comes after the defaults were written, so the log values captured earlier are put
  // in for these three settings. A LOGBUF of 9, for instance, is listed as 2.
  parametros.fijar_en_vigor("DEBUG", std::to_string(log.nivel));
  parametros.fijar_en_vigor("VLOG", std::to_string(log.historico));
  parametros.fijar_en_vigor("LOGBUF", std::to_string(log.modo));
  std::fprintf(salida, "%s\n", parametros.listado(estado.verinfo()).c_str());
  const long ahora = segundos_del_dia();
  if (horario.vacio()) {
    // already a finding
  } else if (horario.abierto(ahora)) {
    std::fprintf(salida, "Horario %s a %s: abierto ahora\n", texto_de_hora(horario.desde()).c_str(),
                 texto_de_hora(horario.hasta()).c_str());
  } else {
    // Being outside the window now is not a finding: the agent would start and wait for the
    // opening hour, so the result is unaffected.
    std::fprintf(salida, "Horario %s a %s: cerrado ahora; el agente esperaria hasta las %s\n",
                 texto_de_hora(horario.desde()).c_str(), texto_de_hora(horario.hasta()).c_str(),
                 texto_de_hora(horario.desde()).c_str());
  }
  // Errors alone decide the outcome; with warnings only, the check still returns 0.
  if (graves > 0) {
    std::fprintf(salida, "RESULTADO: el agente no arrancaria o no atenderia (%d errores, %d avisos)\n", graves,
                 avisos);
    return kRevisionFallida;
  }
  std::fprintf(salida, "RESULTADO: el agente arrancaria y atenderia (%d avisos)\n", avisos);
  return 0;
}
