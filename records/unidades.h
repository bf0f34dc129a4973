// unidades.h -- the self-delimiting units on both sockets (records, blocks,
// the heartbeat, the first message, FIX messages) and the rules that give a
// unit's size from its first bytes.
//
// A unit starts with a length field of 4 EBCDIC digits and a kind byte at
// offset 4: 1, 2 or 3 mark a block of L bytes; anything else is a record of
// L + 1 bytes, the length field included.
#ifndef KOR_RECORDS_UNIDADES_H
#define KOR_RECORDS_UNIDADES_H

#include <string>

const int kLargoCampo = 4;              // the length field
const int kCabeceraBloque = 5;          // length field and kind byte
const int kMaxBloque = 9999;            // the most a 4-digit length field describes
const int kMaxUnidad = kMaxBloque + 1;  // the largest unit: a record and its end mark
const int kLargoLatido = 5;
const int kLargoPrimermsj = 10;
const int kCabeceraFix = 20;   // what largo_mensaje_fix looks at
const int kMaxFix = 9993;      // the Fix reader's buffer
const int kUnidadDanada = -1;  // largo_unidad: no unit can be cut here

// Kind bytes of the blocks.
const char kBloqueComprimido = 1;
const char kBloqueCifrado = 2;      // compressed, then enciphered
const char kBloqueEmpaquetado = 3;  // sent by the host only

// The heartbeat: "0001" in EBCDIC and the byte 0x09 (not translated).
extern const unsigned char latido[kLargoLatido];

// True for the kind bytes 1, 2 and 3.
inline bool es_tipo_bloque(char tipo) { return static_cast<unsigned char>(tipo - 1) < 3; }

// True when the 4 bytes at `p` are EBCDIC digits (0xF0 to 0xF9), the only
// length field a peer sends: anything else (letters, ASCII digits, blanks,
// a sign) means the stream has lost its framing.
bool campo_valido(const char* p);

// The value of the length field at `p` (4 bytes read), 0 to 9999, or
// kUnidadDanada when it is not 4 EBCDIC digits.
int largo_campo(const char* p);

// Size of the unit at `p` (5 bytes read): L for a block, L + 1 for a record;
// kUnidadDanada when the length field is not 4 EBCDIC digits. A block head
// can still give a size below 5.
int largo_registro(const char* p);

// The size a cutter takes for the unit at `p` (5 bytes read): that of
// largo_registro, or kUnidadDanada when the head cannot describe a unit that
// moves the cut forward: a length field that is not 4 EBCDIC digits, or a
// block shorter than its own head (L below 5). A cutter that meets a damaged
// head has lost the framing of the stream; nothing from that offset on can
// be cut with confidence, and none of its bytes may be passed on.
int largo_unidad(const char* p);

// True when the `n` bytes at `p` begin with a heartbeat (at least 5 bytes,
// the bytes of `latido`). Bytes after it do not matter.
bool es_latido(const char* p, int n);

// Frames `carga` (`largo_carga` bytes) as a block of kind `tipo` into
// `destino`, where the payload may already lie: the size L = largo_carga + 5
// as "%4.4d" in EBCDIC, the kind byte, the payload. Returns L; -1, writing
// nothing, when L would exceed 9999 (the length field cannot describe it) or
// `capacidad`.
int armar_bloque(char* destino, int capacidad, char tipo, const char* carga, int largo_carga);

// The agent code of a client: bytes 4 to 7 of its first record (8 bytes
// read), translated from EBCDIC to ASCII.
std::string codigo_agente(const char* registro);

// Builds `Primermsj`: "0009", "0", the 4 characters of `codigo` (ASCII),
// "." -- the 10 bytes then translated to EBCDIC.
void armar_primermsj(const char* codigo, char destino[kLargoPrimermsj]);

// Size of the unit that starts with the 20 bytes at `cabecera` on a Fix-kind
// socket: for a block (byte 4 equal to 1) its length field (kUnidadDanada
// when that is not 4 EBCDIC digits); otherwise a FIX
// message "8=FIX.x.y<SOH>9=<BodyLength><SOH>...", whose size is BodyLength
// (at most its first 4 characters, read as campo_numerico reads them) + the
// number of characters of the BodyLength text + 20. Only the 20 bytes are
// looked at: a BodyLength not ended by SOH within them ends at byte 20. A
// head without "=" there gives 0. The caller checks the range.
int largo_mensaje_fix(const char* cabecera);

// What REG_ReadFix takes from the 20-byte head of a Fix-kind unit.
struct CabezaFix {
  int largo;       // largo_mensaje_fix
  bool valido;     // 20 <= largo <= 9993: the unit fits the reader's buffer
  bool es_bloque;  // byte 4 is 1
  bool danada;     // a block whose length field is not 4 EBCDIC digits
};
CabezaFix leer_cabeza_fix(const char* cabecera);

// What a cut takes as a unit.
enum class Regla {
  // A peer's stream: at every boundary with 5 bytes in hand a heartbeat (the
  // bytes of `latido`) is taken whole, wherever it sits, whatever the record
  // rule would make of it; every other unit takes its size from
  // largo_unidad (5-byte head).
  unidades,
  // Decompressed records as the Fix-kind writer splits them: every unit is a
  // record of L + 1 bytes by its length field alone (4-byte head), the kind
  // byte not looked at; a field that is not 4 EBCDIC digits is a damaged
  // head.
  registros,
};

// The size the cut by `regla` takes for a unit that is not a heartbeat at
// `p` (the rule's head read: 5 bytes for unidades, 4 for registros): that
// of largo_unidad, or of the record rule alone; kUnidadDanada when the head
// cannot describe a unit that moves the cut forward.
int largo_segun(Regla regla, const char* p);

// What a visitor of cortar_unidades answers; a visitor may also answer a
// bool (true: seguir, false: parar).
enum class Visita {
  seguir,       // the unit is taken; go on
  parar,        // the unit is taken; stop after it
  parar_antes,  // stop before the unit, which is not taken
};
inline Visita como_visita(Visita v) { return v; }
inline Visita como_visita(bool seguir) { return seguir ? Visita::seguir : Visita::parar; }

// How a cut ended.
enum class FinRecorrido {
  resto,     // fewer bytes left than a head, or the next unit is incomplete
  danada,    // the unit at `indice` has a damaged head
  detenido,  // the visitor asked to stop
};

struct Recorrido {
  FinRecorrido fin;
  int indice;  // resto, danada: where the uncut bytes start; detenido: the
               // offset after the last unit taken
};

// The one cutter of the agent: cuts the whole units of `datos[0, n)` from
// offset 0 by `regla`, calling `visitar(const char* unidad, int largo,
// bool es_latido)` for each. It stops before an offset from which fewer
// bytes remain than the rule's head, before a unit that runs past `n`, at a
// damaged head, and where the visitor asks. Every visited unit lies inside
// `datos` and every step moves forward; nothing past the head is read
// before the unit is known to be whole.
template <class Visitante>
Recorrido cortar_unidades(const char* datos, int n, Regla regla, Visitante&& visitar) {
  const int cabeza = regla == Regla::registros ? kLargoCampo : kCabeceraBloque;
  int indice = 0;
  while (n - indice >= cabeza) {
    const char* unidad = datos + indice;
    const bool es_hb = regla == Regla::unidades && es_latido(unidad, n - indice);
    const int largo = es_hb ? kLargoLatido : largo_segun(regla, unidad);
    if (largo == kUnidadDanada) return {FinRecorrido::danada, indice};
    if (largo > n - indice) break;
    const Visita visita = como_visita(visitar(unidad, largo, es_hb));
    if (visita == Visita::parar_antes) return {FinRecorrido::detenido, indice};
    if (visita == Visita::parar) return {FinRecorrido::detenido, indice + largo};
    indice += largo;
  }
  return {FinRecorrido::resto, indice};
}

// A peer's stream (Regla::unidades).
template <class Visitante>
Recorrido cortar_unidades(const char* datos, int n, Visitante&& visitar) {
  return cortar_unidades(datos, n, Regla::unidades, visitar);
}

// The plain record-rule walk the tests and the benchmarks cut the agent's
// output with: no heartbeat is taken whole, and `minimo` (at least 5) bytes
// must remain before a head is read. Calls `visitar(const char* unidad,
// int largo)`; ends as cortar_unidades does.
template <class Visitante>
Recorrido recorrer_unidades(const char* datos, int n, int minimo, Visitante&& visitar) {
  if (minimo < kCabeceraBloque) minimo = kCabeceraBloque;
  int indice = 0;
  while (n - indice >= minimo) {
    const int largo = largo_unidad(datos + indice);
    if (largo == kUnidadDanada) return {FinRecorrido::danada, indice};
    if (largo > n - indice) break;
    if (!visitar(datos + indice, largo)) return {FinRecorrido::detenido, indice + largo};
    indice += largo;
  }
  return {FinRecorrido::resto, indice};
}

#endif  // KOR_RECORDS_UNIDADES_H
