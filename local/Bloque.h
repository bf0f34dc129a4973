// Bloque.h -- the records gathered for one block: their bytes one after
// another and where each one ends, so that a block that would not fit the
// 4-digit length field can be split between records.
#ifndef KOR_LOCAL_BLOQUE_H
#define KOR_LOCAL_BLOQUE_H

#include <memory>
#include <vector>

#include "records/mensajes.h"

// What packing a run of records gave.
enum class Empaque {
  listo,   // a framed block of at most 9999 bytes
  grande,  // the framed block would exceed 9999 bytes
  error,   // the codecs gave nothing; the records are kept for a later try
  fatal,   // the owner must end
};

// How handing the records on ended.
enum class Reparto {
  enviado,  // every record went on; the block is empty
  error,    // packing failed: the records not yet handed on stay gathered
  fallo,    // a destination refused, or packing was fatal
};

class Bloque {
 public:
  // Room for `mmax` bytes (MMAX); 0 or less takes no record. Throws
  // std::bad_alloc.
  explicit Bloque(int mmax);
  Bloque(const Bloque&) = delete;
  Bloque& operator=(const Bloque&) = delete;

  int mmax() const { return mmax_; }
  int largo() const { return largo_; }
  bool vacio() const { return largo_ == 0; }
  const char* datos() const { return datos_.get(); }

  // How many bytes of records the block gathers before it is sent: MMAX,
  // or less when the compression seen so far says that MMAX bytes would not
  // pack into 9999 bytes.
  int capacidad() const;
  bool lleno() const { return largo_ > 0 && largo_ >= capacidad(); }
  // Whether a record of `n` bytes may join: within the capacity, or, into an
  // empty block, within MMAX.
  bool admite(int n) const;

  // Appends a record of `n` bytes; the caller has asked admite(n).
  void agregar(const char* registro, int n);
  void vaciar();

  // Hands the gathered records on, in order, as blocks that fit the length
  // field. `empaquetar(const char* datos, int largo, MbPtr& bloque, int*
  // carga)` packs consecutive records into a framed block and reports the
  // payload size; `enviar_bloque(MbPtr)` and `enviar_registro(const char*,
  // int)` return false to stop. A run that packs too large is split between
  // records, by the compression it showed; a single record that packs too
  // large even alone goes to `enviar_registro` as it is.
  template <class Empaquetar, class EnviarBloque, class EnviarRegistro>
  Reparto repartir(Empaquetar&& empaquetar, EnviarBloque&& enviar_bloque, EnviarRegistro&& enviar_registro);

 private:
  int inicio(int unidad) const { return unidad == 0 ? 0 : fines_[unidad - 1]; }
  // The end of the longest run from `primera` whose bytes stay within
  // `objetivo`; at least one record, and short of `ultima`.
  int cortar(int primera, int ultima, int objetivo) const;
  void recordar_razon(int crudo, int carga);
  // Drops the records before `unidad` (already handed on).
  void descartar(int unidad);

  int mmax_;
  std::unique_ptr<char[]> datos_;
  int largo_ = 0;
  std::vector<int> fines_;  // end of each record in datos_
  double razon_ = 1.0;      // payload / records of the last block built
};

template <class Empaquetar, class EnviarBloque, class EnviarRegistro>
Reparto Bloque::repartir(Empaquetar&& empaquetar, EnviarBloque&& enviar_bloque,
                         EnviarRegistro&& enviar_registro) {
  const int total = static_cast<int>(fines_.size());
  int primera = 0;
  while (primera < total) {
    int ultima = total;
    for (;;) {
      const int desde = inicio(primera);
      const int crudo = fines_[ultima - 1] - desde;
      MbPtr bloque;
      int carga = 0;
      const Empaque empaque = empaquetar(datos_.get() + desde, crudo, bloque, &carga);
      if (empaque == Empaque::listo) {
        recordar_razon(crudo, carga);
        if (!enviar_bloque(std::move(bloque))) return Reparto::fallo;
        break;
      }
      if (empaque == Empaque::fatal) return Reparto::fallo;
      if (empaque == Empaque::error) {
        descartar(primera);
        return Reparto::error;
      }
      if (ultima - primera == 1) {
        if (!enviar_registro(datos_.get() + desde, crudo)) return Reparto::fallo;
        break;
      }
      ultima = cortar(primera, ultima, static_cast<int>(static_cast<double>(crudo) * 0.9 * 9994.0 / carga));
    }
    primera = ultima;
  }
  vaciar();
  return Reparto::enviado;
}

#endif  // KOR_LOCAL_BLOQUE_H
