// Which mod features and packages the mod screens list, decided from the
// host's records alone. Nothing here keeps state or changes the host.
#include "launcher/mod_filters.h"

#include <cstddef>
#include <cstring>

// Decides whether a feature or package appears on the mod screens, and holds the pointer to the
// host's callback table. The feature rules judge a record the caller already has, while the
// package and count rules walk the host's features by index, fetching each into a local record.
// Both kinds depend on the table's concealment switch. The assertions pin the record layouts, so a
// moved field stops the build instead of misreading host data.
static_assert(sizeof(KilnLauncherCModAuthorLink) == 320);
static_assert(sizeof(KilnLauncherCModPackage) == 4148);
// The four texts take 96 + 32 + 128 + 96 = 352 bytes and the eight links 8 * 320 = 2560, which
// puts the count at 2912.
static_assert(offsetof(KilnLauncherCModPackage, author_link_count) == 2912);
static_assert(offsetof(KilnLauncherCModPackage, license) == 3428);
static_assert(offsetof(KilnLauncherCModPackage, source_url) == 3620);
static_assert(offsetof(KilnLauncherCModPackage, enabled) == 4132);
static_assert(offsetof(KilnLauncherCModPackage, warning_flag) == 4144);
static_assert(sizeof(KilnLauncherCModFeature) == 4412);
static_assert(offsetof(KilnLauncherCModFeature, author_link_count) == 3136);
static_assert(offsetof(KilnLauncherCModFeature, description) == 3140);
static_assert(offsetof(KilnLauncherCModFeature, group) == 4036);
static_assert(offsetof(KilnLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(KilnLauncherCModFeature, concealed) == 4404);
static_assert(offsetof(KilnLauncherCModFeature, stability) == 4408);
static_assert(sizeof(KilnLauncherCModOption) == 1128);
static_assert(offsetof(KilnLauncherCModOption, value) == 832);
static_assert(offsetof(KilnLauncherCModOption, kind) == 1088);
static_assert(offsetof(KilnLauncherCModOption, min) == 1096);
static_assert(offsetof(KilnLauncherCModOption, step) == 1112);
static_assert(offsetof(KilnLauncherCModOption, disabled) == 1124);
static_assert(sizeof(KilnLauncherCModChoice) == 256);
static_assert(sizeof(KilnLauncherCModVersion) == 40);
static_assert(sizeof(KilnLauncherCModFileSlot) == 2344);
static_assert(offsetof(KilnLauncherCModFileSlot, path) == 736);
static_assert(offsetof(KilnLauncherCModFileSlot, required) == 2272);
static_assert(offsetof(KilnLauncherCModFileSlot, kind) == 2280);
static_assert(sizeof(KilnLauncherCModDiagnostic) == 900);
static_assert(offsetof(KilnLauncherCModDiagnostic, message) == 196);
static_assert(offsetof(KilnLauncherCModDiagnostic, item_b) == 676);
static_assert(offsetof(KilnLauncherCModCallbacks, install_package) == 56);
static_assert(offsetof(KilnLauncherCModCallbacks, apply) == 96);
static_assert(offsetof(KilnLauncherCModCallbacks, feature_count) == 112);
static_assert(offsetof(KilnLauncherCModCallbacks, package_file_extension) == 176);
static_assert(offsetof(KilnLauncherCModCallbacks, broken_package_query) == 232);
static_assert(offsetof(KilnLauncherCModCallbacks, concealment_active) == 240);

namespace {

// A null table counts as concealment being off.
bool concealing(const KilnLauncherCModCallbacks* t) { return t && t->concealment_active != 0; }

// Only the pointer is kept, so the host's table must outlive its use here.
const KilnLauncherCModCallbacks* s_host_table = nullptr;

}  // namespace

extern "C" {

int32_t launcher_mod_feature_concealed(const KilnLauncherCModCallbacks* t, const KilnLauncherCModFeature* f) {
  return (f && f->concealed && concealing(t)) ? 1 : 0;
}

int32_t launcher_mod_feature_listed(const KilnLauncherCModCallbacks* t, const KilnLauncherCModFeature* f) {
  if (!f) return 0;
  if (!f->concealed) return 1;
  if (concealing(t)) return 0;
  // With concealment off, a concealed feature still shows only once it is enabled.
  return f->enabled ? 1 : 0;
}

int32_t launcher_mod_package_listed(const KilnLauncherCModCallbacks* t, const char* id) {
  // Whatever can't be decided leaves the package listed.
  if (!t || !t->feature_count || !t->get_feature || !id || !concealing(t)) return 1;
  const int n = t->feature_count(t->user);
  if (n <= 0) return 1;
  bool hidden = false;
  for (int i = 0; i < n; ++i) {
    KilnLauncherCModFeature f;
    // Fields the host leaves unset read as zero, thus as not concealed.
    std::memset(&f, 0, sizeof f);
    if (!t->get_feature(t->user, i, &f)) continue;
    // The bound keeps the comparison inside the 96-byte field even if the host left it
    // unterminated.
    if (std::strncmp(f.package_id, id, sizeof f.package_id) != 0) continue;
    // One unconcealed feature is enough to list the package, so the walk can stop.
    if (!f.concealed) return 1;
    hidden = true;
  }
  // A package with no matching feature stays listed.
  return hidden ? 0 : 1;
}

int32_t launcher_mod_listed_feature_count(const KilnLauncherCModCallbacks* t) {
  if (!t || !t->feature_count || !t->get_feature) return 0;
  const int n = t->feature_count(t->user);
  int32_t count = 0;
  for (int i = 0; i < n; ++i) {
    KilnLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!t->get_feature(t->user, i, &f)) continue;
    // Same rule as launcher_mod_feature_listed; change both together. For a plain disabled, a
    // concealed enabled and a concealed disabled feature, the count is 2 with concealment off and
    // 1 with it on.
    if (!f.concealed || (!concealing(t) && f.enabled)) ++count;
  }
  return count;
}

void kiln_launcher_set_mod_callbacks(const KilnLauncherCModCallbacks* table) { s_host_table = table; }
const KilnLauncherCModCallbacks* kiln_launcher_mod_callbacks(void) { return s_host_table; }

}  // extern "C"
