// mensajes.cpp -- construction, enqueueing, water marks and dumps of the
// inter-task messages.
#include "records/mensajes.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include <ace/Malloc_Allocator.h>
#include <ace/OS_NS_sys_time.h>

#include "platform/errores.h"
#include "records/Metricas.h"

namespace {

const int kNivelMarcas = 75;
const ACE_Time_Value kTramoCola(0, 100000);  // how often a waiting put asks whether to give up

}  // namespace

// A data message is one piece of memory: its data block, the message and
// its bytes, one after the other, so that a record costs one allocation
// (and one free, often on another thread) instead of three. ACE frees a
// message before its data block, so the message's own release frees
// nothing and the data block's frees the piece, which begins with it.
// Messages are never duplicated, so no other message shares the data block.
namespace {

// Frees nothing: the message lies inside a piece its data block frees.
class SinLiberar : public ACE_New_Allocator {
 public:
  void free(void*) override {}
};

// Frees the piece that begins with the data block.
class LiberarPieza : public ACE_New_Allocator {
 public:
  void free(void* pieza) override { ::operator delete(pieza); }
};

SinLiberar sin_liberar;
LiberarPieza liberar_pieza;

// The piece: the data block, the message, the stamp, then the bytes.
constexpr size_t kSello = sizeof(ACE_Data_Block) + sizeof(ACE_Message_Block);
constexpr size_t kLargoCabeza =
    (kSello + sizeof(Sello) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
static_assert(sizeof(ACE_Data_Block) % alignof(ACE_Message_Block) == 0,
              "the message follows the data block aligned");
static_assert(kSello % alignof(Sello) == 0, "the stamp follows the message aligned");

}  // namespace

namespace {

// A data message with room for `largo` bytes, none written yet.
MbPtr mensaje_vacio(size_t largo) {
  char* pieza = static_cast<char*>(::operator new(kLargoCabeza + largo));
  char* bytes = pieza + kLargoCabeza;
  auto* bloque = new (pieza) ACE_Data_Block(largo, DATOS, bytes, &sin_liberar, nullptr,
                                            ACE_Message_Block::DONT_DELETE, &liberar_pieza);
  new (pieza + kSello) Sello();
  return MbPtr(new (pieza + sizeof(ACE_Data_Block)) ACE_Message_Block(bloque, 0, &sin_liberar));
}

}  // namespace

namespace {

// The stamp of a message made here; null for any other.
Sello* sello_en(const ACE_Message_Block* mb) {
  if (mb == nullptr) return nullptr;
  const ACE_Data_Block* bloque = mb->data_block();
  if (bloque == nullptr || bloque->data_block_allocator() != &liberar_pieza) return nullptr;
  return reinterpret_cast<Sello*>(reinterpret_cast<char*>(const_cast<ACE_Data_Block*>(bloque)) + kSello);
}

}  // namespace

void sellar(ACE_Message_Block* mb, uint64_t recibido, uint64_t registros) {
  if (Sello* sello = sello_en(mb)) {
    sello->recibido = recibido;
    sello->registros = registros;
  }
}

Sello sello_de(const ACE_Message_Block* mb) {
  const Sello* sello = sello_en(mb);
  return sello != nullptr ? *sello : Sello();
}

MbPtr crear_mensaje(const char* datos, size_t largo) {
  MbPtr mb = mensaje_vacio(largo);
  if (largo > 0) std::memcpy(mb->wr_ptr(), datos, largo);
  mb->wr_ptr(largo);
  return mb;
}

MbPtr crear_mensaje(const plataforma::Trozo* trozos, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += trozos[i].largo;
  MbPtr mb = mensaje_vacio(total);
  for (size_t i = 0; i < n; ++i) {
    if (trozos[i].largo == 0) continue;
    std::memcpy(mb->wr_ptr(), trozos[i].datos, trozos[i].largo);
    mb->wr_ptr(trozos[i].largo);
  }
  return mb;
}

void enviar_con_turno(ColaSesion& cola, ACE_HANDLE handle, plataforma::Trozo* unidades, size_t n,
                      const ACE_Time_Value* limite, const plataforma::Abandono& abandonar, uint64_t recibido,
                      MetricasConexion* metricas, int sentido) {
  size_t primero = 0;     // the first piece not wholly sent, advanced past what went of it
  bool empezada = false;  // some of it has gone
  bool enviado = false;
  while (primero < n) {
    const ssize_t rc =
        plataforma::enviar_sin_esperar_v(handle, unidades + primero, static_cast<int>(n - primero));
    if (rc <= 0) break;
    enviado = true;
    size_t tomados = static_cast<size_t>(rc);
    while (primero < n && tomados >= unidades[primero].largo) {
      tomados -= unidades[primero].largo;
      ++primero;
    }
    empezada = tomados > 0;
    if (empezada) {
      unidades[primero].datos += tomados;
      unidades[primero].largo -= tomados;
    }
  }
  if (metricas != nullptr && recibido != 0 && primero > 0)
    metricas->anotar_latencia(static_cast<Sentido>(sentido), reloj_ns() - recibido, primero);
  MbPtr resto;
  if (primero < n) {
    try {
      resto = crear_mensaje(unidades + primero, n - primero);
      sellar(resto.get(), recibido, n - primero);
    } catch (const std::bad_alloc&) {
      if (empezada) {
        size_t hechos = 0;
        plataforma::enviar_todo(handle, unidades[primero].datos, unidades[primero].largo, &hechos, limite,
                                abandonar);
      }
      cola.devolver_turno(nullptr, enviado);
      throw;
    }
  }
  cola.devolver_turno(resto.release(), enviado);
}

MbPtr crear_estado(TipoMensaje tipo) { return MbPtr(new ACE_Message_Block(0, tipo)); }

int encolar(Cola& cola, MbPtr& mb, LimiteCola limite, int segundos) {
  InstanteCola plazo;
  ACE_Time_Value* espera = nullptr;
  if (limite == LimiteCola::cero) {
    espera = &plazo;  // an instant already past
  } else if (limite == LimiteCola::plazo) {
    plazo = cola.gettimeofday();
    plazo += ACE_Time_Value(segundos);
    espera = &plazo;
  }
  const int rc = cola.enqueue_tail(mb.get(), espera);
  if (rc != -1) mb.release();
  return rc;
}

int encolar_atento(Cola& cola, MbPtr& mb, int segundos, const std::function<bool()>& parar) {
  // A queue with room takes the message at once, without reading the clock.
  InstanteCola ya;  // an instant already past
  const int rc = cola.enqueue_tail(mb.get(), &ya);
  if (rc != -1) {
    mb.release();
    return rc;
  }
  if (!plataforma::es_bloqueo(errno)) return -1;
  const int lleno = errno;
  if (parar()) {
    errno = lleno;
    return -1;
  }
  const bool sin_limite = segundos <= 0;
  InstanteCola fin = cola.gettimeofday();
  fin += ACE_Time_Value(sin_limite ? 0 : segundos);
  for (;;) {
    InstanteCola plazo = cola.gettimeofday();
    plazo += kTramoCola;
    if (!sin_limite && plazo > fin) plazo = fin;
    const int puestos = cola.enqueue_tail(mb.get(), &plazo);
    if (puestos != -1) {
      mb.release();
      return puestos;
    }
    const int error = errno;
    if (!plataforma::es_bloqueo(error)) return -1;
    if (parar() || (!sin_limite && cola.gettimeofday() >= fin)) {
      errno = error;
      return -1;
    }
  }
}

void aplicar_marcas(Cola& cola, const char* nombre, const char* seccion, st_wrk& estado) {
  const int alta = estado.cfg.get_int(seccion, "HOST_QUEUE_BUFFER_HIGH");
  if (alta > 0) {
    cola.high_water_mark(static_cast<size_t>(alta));
    cola.low_water_mark(static_cast<size_t>(estado.cfg.get_int(seccion, "HOST_QUEUE_BUFFER_LOW")));
  }
  if (estado.log != nullptr) {
    estado.log->log(kNivelMarcas, "%s::svc()=>iniciando con High %d Bytes\n", nombre,
                    static_cast<int>(cola.high_water_mark()));
    estado.log->log(kNivelMarcas, "%s::svc()=>iniciando con Low %d Bytes\n", nombre,
                    static_cast<int>(cola.low_water_mark()));
  }
}

void volcar_mensaje(const ACE_Message_Block* mb, const char* nombre, int nivel, NUB::nubLog* log,
                    size_t maximo) {
  if (mb == nullptr || log == nullptr) return;
  const int largo = static_cast<int>(mb->total_length());
  if (nombre != nullptr) {
    log->log(nivel, "\t%s::Message_Block=>Long=%d Type=%d ", nombre, largo, static_cast<int>(mb->msg_type()));
  } else {
    log->log(nivel, "\tMessage_Block=>Long=%d Type=%d ", largo, static_cast<int>(mb->msg_type()));
  }
  if (nivel > log->nivel()) return;
  for (const ACE_Message_Block* m = mb; m != nullptr && maximo > 0; m = m->cont()) {
    const size_t n = m->length() < maximo ? m->length() : maximo;
    if (n > 0) log->volcar(nivel, false, m->rd_ptr(), static_cast<int>(n));
    maximo -= n;
  }
}
