// Function-entry plugins: mods that take over guest functions at entry.
// The enabled flags, the enabled count and the hit counter are atomic so
// that another thread may switch hooks while the guest runs; registration
// itself must not overlap with gba_mod_function_entry.
#include <atomic>
#include <cstring>

#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"

namespace {

// Lets callbacks stand in for guest functions, looked up by entry address and instruction state.
// Registration fills the next slot of a fixed table and leaves it disabled; switching works by
// name and keeps s_enabled_count in step, so an entry costs one relaxed load while no plugin is
// on. At an entry the enabled matches run in table order until one returns nonzero, which claims
// the call.
struct Plugin {
  const char* name;
  uint32_t pc;
  uint32_t thumb;
  std::atomic<int> enabled;
  GbaModFunctionEntryCallback callback;
};

Plugin s_plugins[GBA_MOD_MAX_FUNCTION_ENTRY_PLUGINS];
int s_plugin_count = 0;
std::atomic<uint32_t> s_enabled_count{0};
std::atomic<uint64_t> s_hits{0};

bool same_name(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

namespace gbakiln {
bool mod_function_entry_any() { return s_enabled_count.load(std::memory_order_relaxed) != 0; }
}  // namespace gbakiln

extern "C" {

int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryCallback callback) {
  if (name == nullptr || name[0] == '\0' || callback == nullptr || thumb > 1) return 0;
  // The address must be aligned for its state, with no Thumb marker in bit 0: 0x08000101 is
  // refused for Thumb, and 0x08000102 for ARM.
  if ((thumb && (pc & 1u)) || (!thumb && (pc & 3u))) return 0;
  for (int i = 0; i < s_plugin_count; ++i) {
    const Plugin& p = s_plugins[i];
    // Registering the same plugin again succeeds without a second slot and leaves its enabled flag
    // alone.
    if (p.pc == pc && p.thumb == thumb && p.callback == callback && same_name(p.name, name)) return 1;
  }
  if (s_plugin_count >= GBA_MOD_MAX_FUNCTION_ENTRY_PLUGINS) return 0;
  Plugin& p = s_plugins[s_plugin_count];
  // Only the pointer is stored, so the caller's string must outlive the table.
  p.name = name;
  p.pc = pc;
  p.thumb = thumb;
  p.enabled.store(0);
  p.callback = callback;
  ++s_plugin_count;
  return 1;
}

int gba_mod_set_function_hook_enabled(const char* name, int enabled) {
  if (name == nullptr) return 0;
  const int want = enabled ? 1 : 0;
  int found = 0;
  for (int i = 0; i < s_plugin_count; ++i) {
    Plugin& p = s_plugins[i];
    if (!same_name(p.name, name)) continue;
    found = 1;
    // The exchange yields the old flag, so enabling twice counts once. Plugins may share a name;
    // all of them switch together.
    const int was = p.enabled.exchange(want);
    if (was != want) {
      if (want)
        s_enabled_count.fetch_add(1);
      else
        s_enabled_count.fetch_sub(1);
    }
  }
  return found;
}

void gba_mod_disable_all_function_hooks(void) {
  for (int i = 0; i < s_plugin_count; ++i) s_plugins[i].enabled.store(0);
  s_enabled_count.store(0);
}

int gba_mod_function_hook_enabled(const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < s_plugin_count; ++i)
    if (s_plugins[i].enabled.load() && same_name(s_plugins[i].name, name)) return 1;
  return 0;
}

int gba_mod_function_entry(uint32_t pc, int thumb, void* cpu) {
  if (cpu == nullptr || s_enabled_count.load(std::memory_order_relaxed) == 0) return 0;
  // Bit 0 is dropped to match the registered form: 0x08000101 finds 0x08000100.
  const uint32_t want_pc = pc & ~1u;
  const uint32_t want_thumb = thumb != 0 ? 1u : 0u;
  ArmCpuState* state = static_cast<ArmCpuState*>(cpu);
  for (int i = 0; i < s_plugin_count; ++i) {
    Plugin& p = s_plugins[i];
    if (!p.enabled.load() || p.pc != want_pc || p.thumb != want_thumb) continue;
    // A callback that declines may have changed registers; this copy undoes that before the next
    // plugin or the guest function sees them. Memory it wrote is not restored.
    ArmCpuState saved;
    std::memcpy(&saved, state, sizeof saved);
    if (p.callback(want_pc, want_thumb, state)) {
      s_hits.fetch_add(1);
      return 1;
    }
    std::memcpy(state, &saved, sizeof saved);
  }
  return 0;
}

uint64_t gba_mod_function_hook_hits(void) { return s_hits.load(); }

}  // extern "C"
