// Compresion_i.h -- the interface of a compression method chosen by a
// one-character code.
#ifndef KOR_LIBNUB_COMPRESION_I_H
#define KOR_LIBNUB_COMPRESION_I_H

namespace NUB {

// Every operation returns 0 on success and -1 on failure.
//
// Allocate mode (`asignar` true): the result is a new array (new[]) of
// exactly the result's length, stored in *salida with its length in
// *largo_salida; the caller releases it with delete[]. Nothing is allocated
// that survives a failure.
// Caller-buffer mode (`asignar` false): *salida is the caller's buffer and
// *largo_salida its capacity on entry. A result longer than that capacity
// is -1 and leaves the buffer untouched; otherwise it receives the result
// and *largo_salida its length.
//
// Input buffers are never modified or released. Implementations keep no
// state between calls: every compressed result is one complete stream.
class Compresion_i {
 public:
  Compresion_i(char codigo_metodo, const char* descripcion_metodo)
      : codigo(codigo_metodo), descripcion(descripcion_metodo) {}
  virtual ~Compresion_i() = default;
  Compresion_i(const Compresion_i&) = delete;
  Compresion_i& operator=(const Compresion_i&) = delete;

  virtual int comprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                        bool asignar) = 0;
  // The pieces, in list order, compressed as one input.
  virtual int comprimir(char** salida, int* largo_salida, const char** piezas, const int* largos,
                        int cantidad, bool asignar) = 0;
  virtual int descomprimir(char** salida, int* largo_salida, const char* entrada, int largo_entrada,
                           bool asignar) = 0;
  // "OK" for 0, "ERROR" for anything else.
  virtual const char* texto_error(int codigo_retorno) = 0;

  const char codigo;
  const char* const descripcion;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_COMPRESION_I_H
