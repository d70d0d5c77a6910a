/*
 * Keeps an ordered list of provider callbacks and turns their state into one catalog payload and
 * back. Writing walks the entries in registration order and reading expects the records in that
 * same order, so the order of registration is part of the data. A load takes two passes through
 * one parser: a validating pass that hands out no state to keep, then an applying pass that
 * collects all payloads before the first provider sees one. The first write or validating pass
 * freezes the list through a flag that const methods may set.
 */
#include "debug/mod_state.h"

namespace gbakiln::debug {

namespace {

void set_err(std::string* err, const char* msg) {
  if (err) *err = msg;
}

bool id_lead_ok(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool id_byte_ok(unsigned char c) { return id_lead_ok(c) || c == '.' || c == '-' || c == '_'; }

// Accepts 1 to 64 bytes: "my.mod-2" passes, while ".mod" and "Mod" fail on their first byte. The
// scan stops at the 65th byte, so an overlong text is not walked to its end.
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

// Hands a provider a payload; false when it did not take the payload exactly.
bool load_payload(const ModStateRegistry::Entry& e, const std::vector<uint8_t>& payload) {
  SnapshotReader pr(payload.data(), payload.size());
  e.provider.load(e.provider.user, pr);
  // The load callback returns nothing, so the reader's state is the only verdict; leftover bytes
  // count as a refusal just like a failed read.
  return pr.ok() && pr.remaining() == 0;
}

// Applies every payload, or none: each provider's current state is kept
// first, and when one cannot take its payload, it and every provider
// restored before it get their kept state back.
template <typename Pending>
bool apply_payloads(const std::vector<Pending>& pending, std::string* err) {
  // All current states are saved before the first load, so a save that fails here returns with no
  // payload applied.
  std::vector<std::vector<uint8_t>> kept(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    const ModStateRegistry::Entry& e = *pending[i].entry;
    std::string own;
    if (!e.provider.save(e.provider.user, kept[i], &own)) {
      if (err)
        *err = "mod state: provider \"" + e.id + "\" could not keep its current state" +
               (own.empty() ? std::string() : ": " + own);
      return false;
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    if (load_payload(*pending[i].entry, pending[i].payload)) continue;
    bool back = true;
    // Runs up to and including i, since the refusing provider may have changed part of its state.
    // With three providers and a refusal at i = 1, providers 0 and 1 are reloaded and 2 was not
    // yet touched. The &= does not short-circuit, so one failed reload does not keep the others
    // from theirs.
    for (size_t k = 0; k <= i; ++k) back &= load_payload(*pending[k].entry, kept[k]);
    if (err) {
      *err = "mod state: provider payload rejected: \"" + pending[i].entry->id + "\" could not restore its state";
      if (!back) *err += " (the previous mod state could not be fully put back)";
    }
    return false;
  }
  return true;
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
  // From here on only the entry's own string is used, so the caller's id text may go away. The
  // user pointer is kept as given and must stay usable for as long as the callbacks can run.
  e.provider.id = nullptr;
  entries.push_back(std::move(e));
  return true;
}

// On failure out may already hold the header and earlier records, so the caller has to drop it.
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
    // A 3-byte id with a 10-byte payload makes a record of 2 + 3 + 4 + 4 + 10 = 23 bytes.
    // parse_catalog reads the fields in exactly this order, and the id and payload limits keep
    // both size casts from losing bits.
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

// Repeats the structural checks of preflight but does not ask validate, so a payload whose content
// a provider dislikes shows up only in its load.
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

  // In apply mode the payloads are taken from the section first and applied
  // only once the whole section has been read.
  struct Pending {
    // Points into registry.entries, so that vector must not grow or move while a restore is
    // running.
    const ModStateRegistry::Entry* entry;
    std::vector<uint8_t> payload;
  };
  std::vector<Pending> pending;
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
    // Checked before the buffer is allocated, so a damaged length cannot ask for more than the
    // limit or more than the section still holds.
    if (!in.ok() || length > ModStateRegistry::kMaxPayloadBytes || length > in.remaining()) {
      set_err(err, "mod state: invalid provider payload length");
      return false;
    }
    // Records are matched by position, not looked up by id: the same providers registered in
    // another order are refused.
    if (id != e.id || schema != e.provider.schema) {
      set_err(err, "mod state: provider catalog/schema mismatch");
      return false;
    }
    std::vector<uint8_t> payload(length);
    in.bytes(payload.data(), length);
    std::string own;
    if (validate) {
      SnapshotReader pr(payload.data(), payload.size());
      const bool accepted = e.provider.validate(e.provider.user, pr, &own);
      if (!accepted || !pr.ok() || pr.remaining() != 0) {
        reject(err, own);
        return false;
      }
    } else if (apply) {
      pending.push_back({&e, std::move(payload)});
    } else {
      reject(err, own);
      return false;
    }
  }
  if (!in.ok() || in.remaining() != 0) {
    set_err(err, "mod state: trailing data in MODS section");
    return false;
  }
  // Reached only when the section ended exactly after the last record, so a malformed tail is
  // refused before any mod changes.
  return !apply || apply_payloads(pending, err);
}

// The registry is built on the first call, so it can already be used while other global objects
// are being initialized.
ModStateRegistry& global_mod_state_registry() {
  static ModStateRegistry registry;
  return registry;
}

bool register_mod_state_provider(const ModStateProvider& provider, std::string* err) {
  return global_mod_state_registry().register_provider(provider, err);
}

}  // namespace gbakiln::debug
