/*
 * Converts UTF-8 texts and dialog units into what wxWidgets takes, and shows the modal message
 * boxes, which return once the user has dismissed them.
 */
#include "tools/tsxrcfg/gui/wx/wx_util.h"

#include <wx/msgdlg.h>

#include "tools/tsxrcfg/common/cfg_tool.h"

wxString wx_lines(const std::string &text) {
  // FromUTF8 gives an empty string when text is not valid UTF-8.
  wxString s = wx_str(text);
  s.Replace("\r\n", "\n");
  return s;
}

wxString wx_text(tsxr_u32 id) { return wx_lines(cfg_msg_text(id)); }

wxString wx_text(const GuiMessage &m) { return wx_lines(gui_message_text(m)); }

wxPoint wx_dlu_pos(wxWindow *w, const Dlu &r) { return w->ConvertDialogToPixels(wxPoint(r.x, r.y)); }

wxSize wx_dlu_size(wxWindow *w, const Dlu &r) { return w->ConvertDialogToPixels(wxSize(r.w, r.h)); }

// Sizes the area inside the borders and caption. The conversion uses the window's current font, so
// a font change has to come first.
void wx_set_client_dlu(wxWindow *w, int width, int height) {
  w->SetClientSize(w->ConvertDialogToPixels(wxSize(width, height)));
}

void wx_error_box(wxWindow *owner, const wxString &text) {
  wxMessageDialog box(owner, text, wx_text(kCaptionError), wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
  box.ShowModal();
}

void wx_info_box(wxWindow *owner, const wxString &text) {
  wxMessageDialog box(owner, text, wx_text(kCaptionInformation), wxOK | wxICON_INFORMATION | wxSTAY_ON_TOP);
  box.ShowModal();
}
