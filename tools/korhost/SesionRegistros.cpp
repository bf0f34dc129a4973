// SesionRegistros.cpp -- serving the agent on a standard-kind port.
#include "tools/korhost/SesionRegistros.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <cryptopp/misc.h>

#include "host/clave_sesion.h"
#include "records/unidades.h"
#include "support/utilidades.h"
#include "tools/comun/registros.h"

namespace {

const int kLargoGenerado = 100;
// Generation that fell behind (a slow peer) catches up at most this many
// records per step, so reading goes on meanwhile.
const long kMaxGeneradosPorPaso = 1000;

std::string texto_registro(const char* registro, int largo) {
  return herramientas::texto_consola(registro + kLargoCampo, static_cast<size_t>(largo - kLargoCampo), true);
}

}  // namespace

// The first heartbeat falls one whole interval after construction. With heartbeats off the due
// time is max(), which the clock does not reach, so vencer() needs no separate test.
SesionRegistros::SesionRegistros(int numero, const OpcionesHost& opciones, Contadores& contadores,
                                 herramientas::Pantalla& pantalla)
    : Sesion(numero, opciones, contadores, pantalla),
      proximo_latido_(opciones.latido > 0 ? Reloj::now() + std::chrono::seconds(opciones.latido)
                                          : Reloj::time_point::max()) {}

bool SesionRegistros::atender(std::string& entrada) {
  // The callback runs once for each whole unit, with pointers into `entrada`, so nothing may be
  // erased until the walk is over. Afterwards r.indice is where the uncut rest begins: 250 bytes
  // holding two units of 100 leave 50 for the next read.
  const Recorrido r = cortar_unidades(entrada.data(), static_cast<int>(entrada.size()),
                                      [this](const char* unidad, int largo, bool es_latido) {
                                        return tomar_unidad(unidad, largo, es_latido);
                                      });
  if (r.fin == FinRecorrido::danada) {
    char hexa[2 * kCabeceraBloque + 1];
    a_hexa(reinterpret_cast<const unsigned char*>(entrada.data() + r.indice), kCabeceraBloque, hexa);
    pantalla_.error("%s damaged unit head %s: the stream cannot be cut any more", nombre_.c_str(), hexa);
    return false;
  }
  if (r.fin == FinRecorrido::detenido) return false;
  entrada.erase(0, static_cast<size_t>(r.indice));
  // Echoes queued by all the units of this read leave together, which lets them share blocks when
  // packing. The answer to a presentation does not wait for this: it was sent during the walk.
  return despachar();
}

bool SesionRegistros::tomar_unidad(const char* unidad, int largo, bool es_latido) {
  mostrar("<-", static_cast<size_t>(largo), herramientas::clase_unidad(unidad, es_latido),
          es_latido ? std::string() : texto_registro(unidad, largo));
  // Returning here leaves primera_unidad_ and generando_ untouched, so a heartbeat ahead of the
  // presentation neither takes its place as first unit nor starts the generation.
  if (es_latido) {
    ++latidos_recibidos_;
    return true;
  }
  const bool primera = primera_unidad_;
  primera_unidad_ = false;
  if (!generando_) {
    generando_ = true;
    inicio_generacion_ = Reloj::now();
  }
  // Only the first unit that is not a heartbeat can be a presentation; a later record with the
  // same type is counted and echoed like any other.
  if (primera && es_presentacion(unidad, largo)) {
    codigo_generados_ = codigo_agente(unidad);
    clave_puesta_ = false;  // the answer fixes the session's date, and with it the key
    return responder_presentacion(unidad);
  }
  const char tipo = unidad[kLargoCampo];
  if (tipo == kBloqueComprimido || tipo == kBloqueCifrado) return abrir_bloque(unidad, largo);
  if (tipo == kBloqueEmpaquetado) {
    pantalla_.aviso("%s a kind-3 block from the agent: only the host sends those; ignored", nombre_.c_str());
    return true;
  }
  ++registros_recibidos_;
  devolver(unidad, largo);
  return true;
}

// Every record of the block is taken as if it had come alone; a block that
// does not open, or whose records do not cut whole, ends the session, as
// the agent does with the host's blocks.
bool SesionRegistros::abrir_bloque(const char* bloque, int largo) {
  ++bloques_recibidos_;
  instalar_clave();
  std::string registros;
  std::string error;
  if (!empaque_.abrir(bloque, largo, &registros, &error)) {
    pantalla_.error("%s %s", nombre_.c_str(), error.c_str());
    return false;
  }
  const int n = static_cast<int>(registros.size());
  // Heartbeats inside a block are passed over without being shown or counted, and a presentation
  // found here is echoed as a plain record, not answered.
  const Recorrido r = cortar_unidades(registros.data(), n, [this](const char* unidad, int l, bool es_latido) {
    if (es_latido) return true;
    mostrar("<-", static_cast<size_t>(l), "in-block", texto_registro(unidad, l));
    ++registros_recibidos_;
    devolver(unidad, l);
    return true;
  });
  // The walk must use up the block exactly, since no later read can complete it: stopping at 200
  // of 250 bytes is an error. Records before that point are already counted and queued, but are
  // not sent, because atender() returns before despachar().
  if (r.fin != FinRecorrido::resto || r.indice != n) {
    pantalla_.error("%s the records of a block do not cut whole (%d of %d bytes)", nombre_.c_str(), r.indice,
                    n);
    return false;
  }
  return true;
}

void SesionRegistros::devolver(const char* registro, int largo) {
  // The queue needs its own copy: `registro` points into the receive buffer or into the opened
  // block, and both change or disappear before the sending.
  if (opciones_.eco) salientes_.emplace_back(registro, static_cast<size_t>(largo));
}

bool SesionRegistros::despachar() {
  // vencer() comes through here on every round of the loop, mostly with nothing queued.
  if (salientes_.empty()) return true;
  std::vector<std::string> unidades;
  if (opciones_.empaquetar) {
    // Needed here too, since a session may send generated or echoed records before any block has
    // arrived to install the key.
    instalar_clave();
    int sueltos = 0;
    std::string error;
    if (!empaque_.empaquetar(salientes_, opciones_.cifrado, &unidades, &sueltos, &error)) {
      pantalla_.error("%s %s", nombre_.c_str(), error.c_str());
      return false;
    }
    if (sueltos > 0)
      pantalla_.aviso("%s %d records too large for a block went alone", nombre_.c_str(), sueltos);
  } else {
    unidades.swap(salientes_);
  }
  salientes_.clear();
  std::string bytes;
  for (const std::string& u : unidades) {
    const bool bloque = es_tipo_bloque(u[kLargoCampo]);
    mostrar("->", u.size(), herramientas::clase_unidad(u.data(), false),
            bloque ? std::string() : texto_registro(u.data(), static_cast<int>(u.size())));
    ++(bloque ? bloques_enviados_ : registros_enviados_);
    // Joined so that the whole step goes out in a single send; the counters have already risen if
    // that send fails.
    bytes += u;
  }
  return enviar(bytes);
}

bool SesionRegistros::vencer(Reloj::time_point ahora) {
  if (ahora >= proximo_latido_) {
    mostrar("->", kLargoLatido, "heartbeat", std::string());
    if (!enviar(std::string(reinterpret_cast<const char*>(latido), kLargoLatido))) return false;
    ++latidos_enviados_;
    // Counted from now and not from the missed due time, so a long delay costs one late heartbeat
    // instead of a burst of them.
    proximo_latido_ = ahora + std::chrono::seconds(opciones_.latido);
  }
  return generar(ahora) && despachar();
}

// Records at `-g` per second from the first unit received on: the count due
// is worked out from the start, so the rate holds however the waits fall.
bool SesionRegistros::generar(Reloj::time_point ahora) {
  if (!generando_ || opciones_.generar <= 0) return true;
  const double segundos = std::chrono::duration<double>(ahora - inicio_generacion_).count();
  // At 50 per second, 2.5 seconds after the start 125 are due; with 100 already made, this step
  // makes 25. After a minute's stall 3000 more would be due, and three steps of 1000 make them up.
  const long debidos = static_cast<long>(segundos * opciones_.generar);
  const long cuantos = std::min(debidos - generados_, kMaxGeneradosPorPaso);
  for (long i = 0; i < cuantos; ++i) {
    ++generados_;
    char cabeza[64];
    // The precision cuts the agent's code to four characters, and the running number tells the
    // records apart, as in "KORH GEN #3 00000001 ". Letters then fill the text up to the fixed
    // length.
    std::snprintf(cabeza, sizeof cabeza, "%.4s GEN %s %08ld ", codigo_generados_.c_str(), nombre_.c_str(),
                  generados_);
    std::string texto = cabeza;
    for (int j = 0; static_cast<int>(texto.size()) < kLargoGenerado - kLargoCampo; ++j) {
      texto += static_cast<char>('A' + j % 26);
    }
    salientes_.push_back(herramientas::armar_registro(texto));
  }
  return true;
}

Sesion::Reloj::time_point SesionRegistros::proximo() const {
  return std::min(proximo_latido_, proximo_generado());
}

Sesion::Reloj::time_point SesionRegistros::proximo_generado() const {
  if (!generando_ || opciones_.generar <= 0) return Reloj::time_point::max();
  // The moment the next record falls due: with 125 made at 50 per second, 126 / 50 = 2.52 seconds
  // after the start. While the generation is behind, this lies in the past, so espera() gives no
  // wait and the loop goes straight on.
  const auto desde_inicio =
      std::chrono::duration<double>(static_cast<double>(generados_ + 1) / opciones_.generar);
  return inicio_generacion_ + std::chrono::duration_cast<Reloj::duration>(desde_inicio);
}

void SesionRegistros::instalar_clave() {
  // The key is derived once and kept until a presentation clears the flag, because the answer may
  // fix a different date from the one used so far.
  if (clave_puesta_) return;
  unsigned char k[kLargoClaveSesion];
  clave(k);
  empaque_.poner_clave(k, sizeof k);
  CryptoPP::SecureWipeArray(k, sizeof k);
  clave_puesta_ = true;
}

std::string SesionRegistros::resumen() const {
  char texto[256];
  std::snprintf(texto, sizeof texto,
                "in: %ld records (those of %ld blocks included), %ld heartbeats; "
                "out: %ld records, %ld blocks, %ld heartbeats; %ld generated",
                registros_recibidos_, bloques_recibidos_, latidos_recibidos_, registros_enviados_,
                bloques_enviados_, latidos_enviados_, generados_);
  return texto;
}
