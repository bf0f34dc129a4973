// Desempaque.h -- unpacking one block into the records it carries: its
// payload deciphered when asked, decompressed, and cut into whole units,
// with every length checked before it is used.
#ifndef KOR_RECORDS_DESEMPAQUE_H
#define KOR_RECORDS_DESEMPAQUE_H

#include <memory>

#include "control/Trazas.h"
#include "control/st_wrk.h"
#include "libnub-1.0/Cifrado_Pool.h"
#include "libnub-1.0/Compresion_Pool.h"

// The host reader unpacks the host's packed blocks (kind 3) and the local
// writer the blocks of kinds 1, 2 and 3 through one of these, with its own
// pools: compression '1' (zlib) and cipher '3' (AES) with whatever key the
// caller installed. The decompressed records are kept in the buffer the
// codec made for them, never copied into a smaller area; more than `mmax`
// bytes of them are refused. Used by one thread; the pools, the name and the
// state must outlive the object.
class Desempaque : public Trazas {
 public:
  // Where the two callers' log lines differ.
  struct Reglas {
    bool ebcdic = false;        // the dump flag of the caller's dumps
    bool trazar_clave = false;  // "clave de encripcion." and the key's fingerprint before deciphering
    bool escritor = false;      // the local writer's lines around decompression
  };

  enum class Resultado {
    registros,  // datos() holds the records, which cut whole into units
    latido,     // the (deciphered) payload is exactly a heartbeat: nothing to pass on
    error,      // logged at level 0; the block cannot be unpacked
  };

  Desempaque(st_wrk& estado, const char* nombre, int mmax, const Reglas& reglas,
             NUB::Compresion_Pool& compresion, NUB::Cifrado_Pool& cifrado);
  Desempaque(const Desempaque&) = delete;
  Desempaque& operator=(const Desempaque&) = delete;

  // Unpacks the block of `largo` bytes at `bloque` (head included). The
  // payload is deciphered first when `descifrar`; a deciphered payload of a
  // kind 2 block longer than 5 bytes loses its inner 5-byte head. `previo`
  // is the first number of the line "data comprimida %d , %d". The records
  // of an earlier call are released first.
  Resultado abrir(const char* bloque, int largo, bool descifrar, int previo);

  // The records of the last successful abrir.
  const char* datos() const { return registros_.get(); }
  int largo() const { return largo_; }
  void soltar();

 private:
  bool descifrar(const char*& datos, int& largo, bool cabeza_interior, int previo,
                 std::unique_ptr<char[]>& claro);
  bool descomprimir(const char* datos, int largo);
  bool cortados();

  const char* nombre_;
  int mmax_;
  Reglas reglas_;
  NUB::Compresion_Pool& compresion_;
  NUB::Cifrado_Pool& cifrado_;
  std::unique_ptr<char[]> registros_;
  int largo_ = 0;
};

#endif  // KOR_RECORDS_DESEMPAQUE_H
