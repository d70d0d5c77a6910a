// Mod state providers: state that mods keep of their own and that travels in
// the "MODS" section of a save state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/snapshot_stream.h"

namespace gbakiln::debug {

struct ModStateProvider {
  const char* id = nullptr;  // copied at registration
  uint32_t schema = 0;       // payload layout number, must match on load
  void* user = nullptr;      // first argument of every callback
  bool (*save)(void* user, std::vector<uint8_t>& payload, std::string* err) = nullptr;
  bool (*validate)(void* user, SnapshotReader& payload, std::string* err) = nullptr;
  void (*load)(void* user, SnapshotReader& payload) = nullptr;
};

class ModStateRegistry {
 public:
  static constexpr size_t kMaxProviders = 32;
  static constexpr size_t kMaxIdBytes = 64;
  static constexpr uint32_t kMaxPayloadBytes = 4194304;
  static constexpr uint32_t kCatalogFormat = 1;

  struct Entry {
    ModStateProvider provider;  // id pointer cleared
    std::string id;
  };

  // Adds a provider. Registration closes with the first serialize or preflight.
  bool register_provider(const ModStateProvider& provider, std::string* err);
  // Closes registration and appends the MODS payload.
  bool serialize(SnapshotWriter& out, std::string* err) const;
  // Closes registration and checks a MODS payload without changing mod state.
  bool preflight(SnapshotReader& in, std::string* err) const;
  // Applies a MODS payload that preflight accepted, to every provider or to
  // none: when a provider cannot take its payload, every mod keeps the state
  // it had and the message names that provider.
  bool restore(SnapshotReader& in, std::string* err) const;

  size_t size() const { return entries.size(); }
  bool is_closed() const { return closed; }

  std::vector<Entry> entries;
  mutable bool closed = false;
};

// Reads a MODS payload from in, checking each record against the registry in
// order; validate asks every provider's validate, apply hands payloads to load.
// A payload that a provider's load does not consume exactly is reported as
// "mod state: provider payload rejected" (false) once every provider had its
// turn; it never ends the process.
bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& in, bool validate, bool apply, std::string* err);

// The process-wide registry.
ModStateRegistry& global_mod_state_registry();
// Entry point for mods: registers with the process-wide registry.
bool register_mod_state_provider(const ModStateProvider& provider, std::string* err);

}  // namespace gbakiln::debug
