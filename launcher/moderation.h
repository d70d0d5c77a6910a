// The player's own list of other players to ignore or block, kept across
// runs in "moderation.ini". Players are known by the opaque account id the
// lobby server gives them; the name kept with an id is only a label for the
// reader of the file and is never matched on.
//
// Level 1 (ignored) hides the player's chat; level 2 (blocked) hides the
// player everywhere in the netplay screens, and the blocked ids go to the
// netplay service so that its matchmaker does not pair the two players.
// Every change rewrites the whole file at once, through a temporary file.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kModerationMaxEntries = 512, kModerationIdSize = 40, kModerationNameSize = 64 };

// Sets the file path (directory + "/moderation.ini"; null or empty: "."),
// empties the list and reads the file when it exists.
void kiln_moderation_load(const char* directory);
// Rewrites the file from the list: 0 written, -1 without a path or when the
// file cannot be written.
int kiln_moderation_save(void);
// 1 or 2 for a listed id, 0 otherwise.
int kiln_moderation_level(const char* account_id);
// 1 when listed at any level (a blocked player is also ignored).
int kiln_moderation_is_ignored(const char* account_id);
int kiln_moderation_is_blocked(const char* account_id);
// Adds, changes or (level 0) removes an entry and saves the file. 1 when the
// list changed, 0 when there was nothing to do (or the list is full), -1 when
// the id cannot be stored so that it reads back as itself (empty, 40 bytes
// or longer, holding CR, LF or '=', starting with '#', ';' or '[', or with
// blanks at either end). The name is a label: line breaks become blanks, it
// is trimmed as the reader trims and cut to 63 bytes on a character
// boundary.
int kiln_moderation_set(const char* account_id, const char* name, int level);
int kiln_moderation_count(void);
// Copies entry index (each buffer only when non-null with a non-zero size,
// cut and terminated); 1, or 0 for an index outside the list.
int kiln_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level);
// Joins the blocked ids with ";" into buffer, whole ids only; returns the
// length of the complete joined text.
size_t kiln_moderation_blocked_list(char* buffer, size_t size);

// The reader over a text in memory (what load does with the file's bytes);
// for the fuzz target and tests.
void kiln_moderation_parse(const char* text, size_t size);
// The file's text for the current list (what save writes).
size_t kiln_moderation_render(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
