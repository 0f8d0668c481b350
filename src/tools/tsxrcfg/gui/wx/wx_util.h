// Small helpers of the windows: catalog texts as window texts, dialog units to pixels, and
// the message boxes.
#pragma once

#include <wx/window.h>

#include <string>

#include "tools/tsxrcfg/gui/core/gui_message.h"
#include "tools/tsxrcfg/gui/wx/wx_templates.h"

// The catalog text of id with its line ends as the windows want them. GUI thread only.
wxString wx_text(tsxr_u32 id);
wxString wx_text(const GuiMessage &m);
inline wxString wx_str(const std::string &s) { return wxString::FromUTF8(s.c_str()); }
// A text of several lines, its CR LF line ends as LF.
wxString wx_lines(const std::string &s);
inline std::string wx_std(const wxString &s) { return std::string(s.utf8_str()); }

// A rectangle of a window's template, in pixels of that window's font.
wxPoint wx_dlu_pos(wxWindow *w, const Dlu &r);
wxSize wx_dlu_size(wxWindow *w, const Dlu &r);
// Gives the window a client area of width x height dialog units.
void wx_set_client_dlu(wxWindow *w, int width, int height);

// An error or information box, topmost, with the catalog captions.
void wx_error_box(wxWindow *owner, const wxString &text);
void wx_info_box(wxWindow *owner, const wxString &text);
