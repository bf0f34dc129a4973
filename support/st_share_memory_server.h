// st_share_memory_server.h -- the session counter that other processes on
// the machine may look at: a small file mapped into memory whose first byte
// says whether the agent has sessions with the market host standing.
#ifndef KOR_SUPPORT_ST_SHARE_MEMORY_SERVER_H
#define KOR_SUPPORT_ST_SHARE_MEMORY_SERVER_H

#include <memory>
#include <mutex>
#include <string>

#include "control/Trazas.h"
#include "control/st_wrk.h"

class ACE_Shared_Memory_MM;

namespace NUBKOR {

// Shared area: 8 bytes; byte 0 is the link flag (1 while sessions stand),
// the other 7 are zero. Another process reads the flag without any lock: it
// is one byte, written whole.
class st_share_memory_server : public Trazas {
 public:
  static constexpr size_t kLargoArea = 8;

  // The counter at "<raiz>/data/sesiones.dat" ("/tmp" when `raiz` is empty):
  // a file left by an earlier run is deleted and a new one mapped; the
  // data folder is made when missing.
  explicit st_share_memory_server(const std::string& raiz, st_wrk& estado = st_wrk::instancia());
  ~st_share_memory_server() override;
  st_share_memory_server(const st_share_memory_server&) = delete;
  st_share_memory_server& operator=(const st_share_memory_server&) = delete;

  // One more standing session (`alta`) or one fewer (never below 0); the
  // flag follows. Returns 0.
  int sesion(bool alta);
  // Releases the mapping and deletes the file; the result of the deletion
  // (0, or -1 when there was nothing to delete).
  int eliminar();

  int cantidad() const;
  const std::string& ruta() const { return ruta_; }
  // Whether the file is mapped (it may not be, when the data folder cannot
  // be written).
  bool mapeado() const;

 private:
  mutable std::mutex lock_;
  int cantidad_ = 0;  // guarded by lock_
  std::string ruta_;
  std::unique_ptr<ACE_Shared_Memory_MM> mapeo_;  // guarded by lock_
  char* vinculo_ = nullptr;                      // guarded by lock_
};

}  // namespace NUBKOR

#endif  // KOR_SUPPORT_ST_SHARE_MEMORY_SERVER_H
