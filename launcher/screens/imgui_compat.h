// Later Dear ImGui calls the screens use, written with the 1.86 interface
// that the system package ships. Each helper behaves like the call it stands
// for:
//  - BeginAutoHeightChild: a bordered child whose height follows its content
//    (the later AutoResizeY child flag). The content is measured at the end
//    of one frame and used as the height on the next.
//  - TextLink: text in the link colour that reports a click.
//  - SetTooltipDelayed: a tooltip after the short hover delay.
//  - SetTooltipDelayedNormal: a wrapped tooltip after the normal hover delay
//    (the later ImGuiHoveredFlags_DelayNormal, about 0.40 s).
//  - NavCursorColor: the navigation highlight colour slot.
//  - PlatformOpenInShell / SetPlatformOpenInShell: the platform's
//    open-in-shell function (the later platform hook of the same role); by
//    default the desktop's opener, started with an argument vector.
//  - TextLinkOpenURL: a link whose click hands its URL to that function.
//  - BeginPopupModal: the modal dialog as later versions open it (see below).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace kui_compat {

// Begins a child of width w (0: the available width) whose height is the
// content height measured on the previous frame. Always pair with
// EndAutoHeightChild.
bool BeginAutoHeightChild(const char* id, float w, bool border, ImGuiWindowFlags flags = 0);
void EndAutoHeightChild();

// Clickable text drawn in the link colour; true when clicked.
bool TextLink(const char* label);

// Shows the tooltip once the previous item has been hovered for the short
// delay (about 0.15 s); disabled items count.
void SetTooltipDelayed(const char* text);

// The open-in-shell function: opens a folder or URL with the desktop;
// true when it was handed over. Null switches it off.
using OpenInShellFn = bool (*)(const char* path);
void SetPlatformOpenInShell(OpenInShellFn fn);
OpenInShellFn GetPlatformOpenInShell();

// A link labelled label; a click opens url through the open-in-shell
// function. True when clicked.
bool TextLinkOpenURL(const char* label, const char* url);

// Shows the tooltip, wrapped at wrap_width pixels, once the previous item
// has been hovered for the normal delay (about 0.40 s).
void SetTooltipDelayedNormal(const char* text, float wrap_width);

// ImGui::BeginPopupModal, with the modal counted as active from the frame it
// appears in. 1.86 places a window that appears while a modal is open behind
// that modal only when the modal was active on the frame before, and asserts
// otherwise: on the dialog's first frame, any window begun after it (a
// tooltip coming due, a drag's preview) would abort the launcher. Every modal
// of the screens opens through this.
bool BeginPopupModal(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0);

// The style colour slot of the navigation cursor.
constexpr ImGuiCol NavCursorColor = ImGuiCol_NavHighlight;

}  // namespace kui_compat
