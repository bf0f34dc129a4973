// codec_comun.h -- the output rules shared by every compression and cipher
// method: allocate mode versus caller-buffer mode, argument checks, the
// identity copy, the time-stamped standard-error lines and the wiping of
// texts that held key bytes.
#ifndef KOR_LIBNUB_CODEC_COMUN_H
#define KOR_LIBNUB_CODEC_COMUN_H

#include <cstddef>
#include <memory>
#include <string>

namespace CryptoPP {
class BufferedTransformation;
}

namespace NUB {
namespace codec {

// Where the bytes of one result go. In allocate mode the area is a new
// array of exactly the result's length, owned here until entregar() hands it
// to the caller, so an exception in between releases it. In caller-buffer
// mode the area is the caller's own buffer, whose capacity is the value of
// the output-length argument on entry.
class Salida {
 public:
  enum Estado { kOk, kSinEspacio, kInvalida };

  Salida(char** salida, int* largo_salida, bool asignar);
  Salida(const Salida&) = delete;
  Salida& operator=(const Salida&) = delete;

  // Prepares an area of `largo` bytes. kSinEspacio: the caller's buffer is
  // smaller (nothing is written to it); kInvalida: the length does not fit
  // an int or the caller gave no buffer.
  Estado reservar(unsigned long long largo);
  char* datos() const { return datos_; }
  // Publishes the result: the output argument (allocate mode) and the
  // output length. Only after a successful reservar().
  void entregar(int largo);

 private:
  char** salida_;
  int* largo_salida_;
  bool asignar_;
  std::unique_ptr<char[]> propio_;
  char* datos_ = nullptr;
  int capacidad_;
};

// The whole retrievable output of a finished library object into `destino`.
// Returns the Salida::reservar state.
Salida::Estado drenar(CryptoPP::BufferedTransformation& origen, Salida& destino);

// Feeds the pieces, in list order, through a fresh library filter, ends the
// message and drains the result. The library's exceptions pass through.
Salida::Estado filtrar(CryptoPP::BufferedTransformation& filtro, const char* const* piezas, const int* largos,
                       int cantidad, Salida& destino);
// The same for one input that may expand (decompression): the input goes in
// slices, and a result that outgrows an int throws std::length_error before
// the rest of the input is expanded.
Salida::Estado expandir(CryptoPP::BufferedTransformation& filtro, const char* entrada, int largo,
                        Salida& destino);

// Checks shared by every operation: output arguments present, a length that
// is not negative, and bytes behind any positive length.
bool argumentos_validos(char** salida, int* largo_salida, const char* entrada, int largo);
// The same for the pieces form; on success stores the summed length.
bool piezas_validas(char** salida, int* largo_salida, const char* const* piezas, const int* largos,
                    int cantidad, unsigned long long* total);

// The pieces, in list order, as one byte string.
std::string concatenar(const char* const* piezas, const int* largos, int cantidad);

// The identity method over one buffer: when *salida already holds `entrada`
// only the length is set; otherwise the bytes are copied. 0 or -1.
int identidad(char** salida, int* largo_salida, const char* entrada, int largo, bool asignar);
// The identity method over pieces. 0 or -1.
int identidad(char** salida, int* largo_salida, const char* const* piezas, const int* largos, int cantidad,
              bool asignar);

// The cipher result code of an output's final state: 0, -2 (area too small)
// or -1.
int codigo_cifrado(Salida::Estado estado);

// Key and data bytes as the library takes them.
inline const unsigned char* como_bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// Writes "<time stamp><separador><operacion> ==><detalle>\n" to standard
// error, the time stamp as "DD/MM/AAAA-HH:MM:SS", in one write.
void error_con_fecha(const char* separador, const char* operacion, const char* detalle);

// Overwrites the bytes of a text that held key material and empties it, so
// that no copy of the key lingers in freed memory.
void borrar(std::string& texto);

// Runs borrar() on a text when the scope ends, however it ends.
class BorrarAlSalir {
 public:
  explicit BorrarAlSalir(std::string& texto) : texto_(texto) {}
  ~BorrarAlSalir() { borrar(texto_); }
  BorrarAlSalir(const BorrarAlSalir&) = delete;
  BorrarAlSalir& operator=(const BorrarAlSalir&) = delete;

 private:
  std::string& texto_;
};

}  // namespace codec
}  // namespace NUB

#endif  // KOR_LIBNUB_CODEC_COMUN_H
