// Paginas.h -- what the live view serves, rendered from a snapshot of the
// counters: the Prometheus text, the status page for people and the same
// content as JSON. Pure functions: the server takes the snapshot, these
// only write text, so a test renders a registry of its own.
//
// Nothing rendered holds a key, a secret or a record's contents: the
// snapshots carry counts, addresses, agent codes and session numbers only.
#ifndef KOR_VISTA_PAGINAS_H
#define KOR_VISTA_PAGINAS_H

#include <string>
#include <vector>

#include "records/Metricas.h"

namespace vista {

// The whole agent at one instant.
struct Instantanea {
  std::string version;
  double inicio_proceso = 0;  // Unix time, seconds
  double ahora = 0;           // Unix time, seconds
  EstadoAgente estado = EstadoAgente::iniciando;
  bool ventana_abierta = false;
  long apertura = 0;           // seconds since midnight
  std::string motivo_no_listo;  // empty: ready
  std::vector<MetricasConexion::Foto> conexiones;
};

// The snapshot of `metricas` now.
Instantanea tomar(const Metricas& metricas);

// The Prometheus text exposition format (version 0.0.4), every name
// prefixed kordlv_.
std::string texto_metricas(const Instantanea& foto);
// The status page: plain HTML with its style inline, refreshing itself
// every 5 seconds, every text escaped.
std::string pagina_estado(const Instantanea& foto);
// The same content as the page, as one JSON object.
std::string json_estado(const Instantanea& foto);

// The words a session-end cause goes by in the view ("client_closed").
const char* nombre_causa(CausaFin causa);
// Texts made safe for their place.
std::string escapar_html(const std::string& texto);
std::string escapar_json(const std::string& texto);
std::string escapar_etiqueta(const std::string& texto);  // a Prometheus label value

}  // namespace vista

#endif  // KOR_VISTA_PAGINAS_H
