#include "debug/mod_state.h"

namespace gbakiln::debug {

namespace {

void set_err(std::string* err, const char* msg) {
  if (err) *err = msg;
}

bool id_lead_ok(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool id_byte_ok(unsigned char c) { return id_lead_ok(c) || c == '.' || c == '-' || c == '_'; }

bool valid_id(const char* id) {
  if (id == nullptr || id[0] == '\0') return false;
  if (!id_lead_ok(static_cast<unsigned char>(id[0]))) return false;
  size_t n = 0;
  for (const char* p = id; *p; ++p) {
    if (++n > ModStateRegistry::kMaxIdBytes) return false;
    if (!id_byte_ok(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// Reports a refused payload: the provider's own message when it wrote one,
// else the generic one. The provider writes into a fresh text, so an older
// message in the caller's text is never mistaken for the provider's.
void reject(std::string* err, std::string& own) {
  if (own.empty()) own = "mod state: provider payload rejected";
  if (err) *err = own;
}

}  // namespace

bool ModStateRegistry::register_provider(const ModStateProvider& provider, std::string* err) {
  if (closed) {
    set_err(err, "mod state: registration is closed after first snapshot");
    return false;
  }
  if (entries.size() >= kMaxProviders) {
    set_err(err, "mod state: provider limit reached");
    return false;
  }
  if (!valid_id(provider.id) || !provider.save || !provider.validate || !provider.load) {
    set_err(err, "mod state: invalid provider registration");
    return false;
  }
  std::string id(provider.id);
  for (const Entry& e : entries) {
    if (e.id == id) {
      set_err(err, "mod state: duplicate provider id");
      return false;
    }
  }
  Entry e{provider, std::move(id)};
  e.provider.id = nullptr;
  entries.push_back(std::move(e));
  return true;
}

bool ModStateRegistry::serialize(SnapshotWriter& out, std::string* err) const {
  closed = true;
  out.u32(kCatalogFormat);
  out.u32(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    std::vector<uint8_t> payload;
    std::string own;
    if (!e.provider.save(e.provider.user, payload, &own)) {
      if (own.empty()) own = "mod state: provider save failed";
      if (err) *err = own;
      return false;
    }
    if (payload.size() > kMaxPayloadBytes) {
      set_err(err, "mod state: provider payload too large");
      return false;
    }
    out.u16(static_cast<uint16_t>(e.id.size()));
    out.bytes(e.id.data(), e.id.size());
    out.u32(e.provider.schema);
    out.u32(static_cast<uint32_t>(payload.size()));
    out.bytes(payload.data(), payload.size());
  }
  return true;
}

bool ModStateRegistry::preflight(SnapshotReader& in, std::string* err) const {
  closed = true;
  return parse_catalog(*this, in, true, false, err);
}

bool ModStateRegistry::restore(SnapshotReader& in, std::string* err) const {
  return parse_catalog(*this, in, false, true, err);
}

bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& in, bool validate, bool apply, std::string* err) {
  const uint32_t format = in.u32();
  if (format != ModStateRegistry::kCatalogFormat) {
    set_err(err, "mod state: catalog format or provider count mismatch");
    return false;
  }
  const uint32_t count = in.u32();
  if (!in.ok() || count != registry.entries.size()) {
    set_err(err, "mod state: catalog format or provider count mismatch");
    return false;
  }
  if (registry.entries.empty()) {
    if (in.remaining() == 0) return true;
    set_err(err, "mod state: trailing data in MODS section");
    return false;
  }

  // In apply mode every provider gets its payload even when an earlier one
  // misbehaved, so that the mods stay in step with the restored machine.
  bool apply_ok = true;
  for (const ModStateRegistry::Entry& e : registry.entries) {
    const uint16_t id_len = in.u16();
    if (!in.ok() || id_len > ModStateRegistry::kMaxIdBytes || in.remaining() < id_len) {
      set_err(err, "mod state: invalid provider id in snapshot");
      return false;
    }
    std::string id(id_len, '\0');
    in.bytes(id.data(), id_len);
    const uint32_t schema = in.u32();
    const uint32_t length = in.u32();
    if (!in.ok() || length > ModStateRegistry::kMaxPayloadBytes || length > in.remaining()) {
      set_err(err, "mod state: invalid provider payload length");
      return false;
    }
    if (id != e.id || schema != e.provider.schema) {
      set_err(err, "mod state: provider catalog/schema mismatch");
      return false;
    }
    std::vector<uint8_t> payload(length);
    in.bytes(payload.data(), length);
    SnapshotReader pr(payload.data(), payload.size());
    std::string own;
    if (validate) {
      const bool accepted = e.provider.validate(e.provider.user, pr, &own);
      if (!accepted || !pr.ok() || pr.remaining() != 0) {
        reject(err, own);
        return false;
      }
    } else if (apply) {
      e.provider.load(e.provider.user, pr);
      if (!pr.ok() || pr.remaining() != 0) {
        reject(err, own);
        apply_ok = false;
      }
    } else {
      reject(err, own);
      return false;
    }
  }
  if (!in.ok() || in.remaining() != 0) {
    set_err(err, "mod state: trailing data in MODS section");
    return false;
  }
  return apply_ok;
}

ModStateRegistry& global_mod_state_registry() {
  static ModStateRegistry registry;
  return registry;
}

bool register_mod_state_provider(const ModStateProvider& provider, std::string* err) {
  return global_mod_state_registry().register_provider(provider, err);
}

}  // namespace gbakiln::debug
