// LocalWriterFix.cpp -- writing to a local client of a Fix-kind connection.
#include "local/LocalWriterFix.h"

#include <cstring>
#include <new>

#include "local/LocalReaderFix.h"
#include "records/Metricas.h"
#include "records/lectores.h"
#include "records/unidades.h"
#include "support/utilidades.h"

namespace {

const char kZlib = '1';

}  // namespace

LocalWriterFix::LocalWriterFix(int rol, interface_conexion* conexion, interface_msg_queue* cola_host,
                               int valor_aceptor, int reservado, const char* seccion,
                               interface_msg_queue* aceptor, short volcado, st_wrk& estado,
                               const TiemposLocales& tiempos, ACE_Thread_Manager* hilos, ACE_Reactor* reactor)
    : EscritorLocal("LocalWriterFix", true, rol, conexion, cola_host, valor_aceptor, reservado, seccion,
                    aceptor, volcado, estado, tiempos, hilos, reactor) {}

LectorLocal* LocalWriterFix::crear_lector() {
  return new LocalReaderFix(cola_host_, conexion_, &handle_, rol_, this, valor_aceptor_, estado_, seccion_,
                            tiempos_, thr_mgr());
}

int LocalWriterFix::svc() {
  if (arrancar()) bucle();
  terminar();
  return 0;
}

bool LocalWriterFix::arrancar() {
  trazar(10, "%s::svc()", nombre_);
  aplicar_marcas(cola_, nombre_, seccion_, estado_);
  soltar_open();
  limite_ = limite_escritura();
  try {
    compresion_.reset(new NUB::Compresion_Pool);
    area_.resize(kArea);
  } catch (const std::bad_alloc& e) {
    trazar(0, "%s::Svc() badalloc Error new 50k %s\n", nombre_, e.what());
    return false;
  }
  return true;
}

// Ends on HANGUP, on a failed write of a record message, on a failed unpack,
// on a damaged record in a block, once the local reader has ended, or when
// the trading window has closed.
void LocalWriterFix::bucle() {
  for (;;) {
    trazar(10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", nombre_, letra());
    ACE_Message_Block* mb = nullptr;
    if (tomar_mensaje(mb) == -1) {
      if (traza(0)) trazar(0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_, texto_errno_s().c_str());
      return;
    }
    mb_.reset(mb);
    if (!recibido() || !atender()) return;
    if (metricas_ != nullptr) anotar_envio(mb_.get(), reloj_ns());
    mb_.reset();
    trazar(10, "%s::svc()=>envio OK \n", nombre_);
    if (!lector_activo() || estado_.fuerahorario) return;
  }
}

// False when the writer must end.
bool LocalWriterFix::atender() {
  const bool bloque =
      mb_->length() >= static_cast<size_t>(kCabeceraBloque) && es_tipo_bloque(mb_->rd_ptr()[kLargoCampo]);
  if (!bloque) {
    trazar(0, "%s::Svc() data sin comprimir\n", nombre_);
    return escribir_mensaje();
  }
  int largo = 0;
  if (!desempaquetar(&largo)) return false;
  return repartir_registros(largo);
}

// Every kind of block is only decompressed: nothing is deciphered here.
bool LocalWriterFix::desempaquetar(int* largo) {
  const char tipo = mb_->rd_ptr()[kLargoCampo];
  mb_->rd_ptr(static_cast<size_t>(kCabeceraBloque));
  const int carga = static_cast<int>(mb_->length());
  if (tipo == kBloqueComprimido) {
    trazar(0, "%s::Svc() info DESCOMPRESION OK length antes %u\n", nombre_, static_cast<unsigned>(carga));
  } else {
    trazar(0, "%s::Svc() info DESENCRIPCION OK length antes %u\n", nombre_, static_cast<unsigned>(carga));
  }
  volcar(400, mb_->rd_ptr(), carga);
  int n = carga;
  std::unique_ptr<char[]> claro(compresion_->descomprimir(mb_->rd_ptr(), &n, kZlib));
  if (claro && n > kArea) {
    trazar(0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", nombre_, n);
    return false;
  }
  if (!claro || n <= 0) {
    trazar(0, "%s::Svc() ERROR EN DESCOMPRESION\n", nombre_);
    return false;
  }
  std::memcpy(area_.data(), claro.get(), static_cast<size_t>(n));
  claro.reset();
  trazar(0, "%s::Svc() info DESCOMPRESION OK length actual %d\n", nombre_, n);
  volcar(400, area_.data(), n);
  *largo = n;
  return true;
}

// Each record of the decompressed data (L + 1 bytes by its length field) is
// written on its own. A record that reaches past the data ends the split:
// nothing past the data is written. A record that cannot be written ends the
// split but not the writer. A length field that is not 4 EBCDIC digits ends
// the writer (false): the records before it have been written, nothing of
// it or after it is.
bool LocalWriterFix::repartir_registros(int largo) {
  const char* datos = area_.data();
  const Recorrido r = cortar_unidades(datos, largo, Regla::registros, [&](const char* registro, int n, bool) {
    trazar(0, "%s::svc()=>data descomp 5 bytes (%u),((%d)) %d\n", nombre_, static_cast<unsigned>(n),
           kCabeceraBloque, largo);
    return escribir_desempaquetados(registro, static_cast<size_t>(n));
  });
  const int resto = largo - r.indice;
  if (r.fin == FinRecorrido::danada) {
    avisar_unidad_danada(estado_, nombre_, r.indice, datos + r.indice, resto);
    return false;
  }
  if (r.fin == FinRecorrido::detenido || resto == 0) return true;
  if (resto < kLargoCampo) {
    trazar(0, "%s::svc()=>ERROR REGISTRO INCOMPLETO indice=%d resto=%d\n", nombre_, r.indice, resto);
    return true;
  }
  // The record the split ends at, its size logged as every record's is.
  const int registro = largo_campo(datos + r.indice) + 1;
  trazar(0, "%s::svc()=>data descomp 5 bytes (%u),((%d)) %d\n", nombre_, static_cast<unsigned>(registro),
         kCabeceraBloque, largo);
  trazar(0, "%s::svc()=>ERROR LARGO DE REGISTRO %d EXCEDE LO DESCOMPRIMIDO indice=%d resto=%d\n", nombre_,
         registro, r.indice, resto);
  return true;
}

void LocalWriterFix::terminar() {
  mb_.reset();
  if (peer().get_handle() != ACE_INVALID_HANDLE) peer().close_writer();
  if (lector_ != nullptr) lector_->detener();
  resetear_si_fallo();
  peer().close();
  handle_ = ACE_INVALID_HANDLE;
  cerrar_cola();
  trazar(10, "%s::svc()=>FIN", nombre_);
}
