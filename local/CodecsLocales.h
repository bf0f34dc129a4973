// CodecsLocales.h -- the codecs of one local task: its own compression and
// cipher pools, the session key installed in its cipher on first use, and
// the packing of the records it gathers into one framed block.
#ifndef KOR_LOCAL_CODECSLOCALES_H
#define KOR_LOCAL_CODECSLOCALES_H

#include <functional>

#include <ace/Time_Value.h>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "records/EstadoSesion.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Compresion_Pool.h"
#include "local/Bloque.h"
#include "records/mensajes.h"

class CodecsLocales : public Trazas {
 public:
  // Where the local reader and the local writer pack differently: their
  // own trace lines and what a failure costs each of them.
  struct Reglas {
    bool trazar_compresion = false;     // "ingreso a comprimir." and "egreso de comprimir." at level 10
    int nivel_error_compresion = 0;     // the level of "ERROR en compresion."
    int nivel_comparacion = 0;          // the level of "comparacion %d" while the key is awaited
    bool clave_en_cada_bloque = false;  // the key's trace before every encipherment, not only at its install
    bool volcar_cifrado = false;        // the enciphered payload dumped at level 400
    Empaque si_falla = Empaque::error;  // a failed encipherment or framing
  };

  // `sesion` is the state of the session the task serves (its cipher flag
  // and key); `nombre` is the task's name, which begins every line. Both
  // must outlive this object. `ebcdic` is the dump flag of the task's dumps.
  // `parar` ends the wait for the session key. Throws std::bad_alloc.
  CodecsLocales(st_wrk& estado, const EstadoSesion& sesion, const char* nombre, bool ebcdic, const Reglas& reglas,
                const ACE_Time_Value& espera_clave, std::function<bool()> parar);
  CodecsLocales(const CodecsLocales&) = delete;
  CodecsLocales& operator=(const CodecsLocales&) = delete;

  NUB::Compresion_Pool& compresion() { return compresion_; }
  NUB::Cifrado_Pool& cifrado() { return cifrado_; }

  // The first time, waits until the host reader has derived the session
  // key, looking every `espera_clave` (each look logs the key's state, as
  // length and fingerprint, at level 400 and "comparacion %d"), then gives
  // the cipher pool the agent log and installs the key as the key of cipher
  // '3'. The key bytes themselves are never logged. False, installing
  // nothing, when `parar` answers true first.
  bool poner_clave();

  // Packs the `largo` bytes of records at `datos` into a framed block in
  // `bloque`: compressed with zlib and, when the session is enciphered,
  // enciphered under the session key (kind 2; kind 1 otherwise). `*carga`
  // receives the payload's size once compression (and encipherment) worked.
  // grande: the payload would not fit the length field, no block is made;
  // error: compression gave nothing; fatal: the wait for the key was
  // stopped; a failed encipherment or framing gives Reglas::si_falla.
  Empaque empaquetar(const char* datos, int largo, MbPtr& bloque, int* carga);

 private:
  // "clave de encripcion." and the installed key's fingerprint at level 400.
  void trazar_clave();
  MbPtr enmarcar(char tipo, const char* carga, int n);

  const EstadoSesion& sesion_;
  const char* nombre_;
  bool ebcdic_;
  Reglas reglas_;
  ACE_Time_Value espera_clave_;
  std::function<bool()> parar_;
  NUB::Compresion_Pool compresion_;
  NUB::Cifrado_Pool cifrado_;
  bool clave_puesta_ = false;
};

#endif  // KOR_LOCAL_CODECSLOCALES_H
