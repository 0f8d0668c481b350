// What the window tests share: the wxWidgets application for the test program, event
// pumping, pictures of windows saved into the build folder, and a hook that answers the
// message boxes and records them.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/anybutton.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "trace/tsxr_svc.h"

namespace wx_test {

// Starts wxWidgets once for the test program and ends it after the last test; the
// message catalog is defined as the program's start-up does.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    int status = 0;
    tsxr_svc_init(nullptr, &status);
    ASSERT_EQ(status, 0);
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "wx_test";
    static char *argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
    ASSERT_TRUE(wxTheApp->CallOnInit());
  }
  void TearDown() override {
    if (wxTheApp) wxTheApp->OnExit();
    wxEntryCleanup();
  }
};

// One for the whole test program, whichever of its files include this.
inline ::testing::Environment *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Handles the GUI's waiting events once, in the innermost running loop (a modal window's),
// else in a loop of the tests' own, so that a handler may pump again.
inline void dispatch() {
  static wxGUIEventLoop own;
  wxEventLoopBase *loop = wxEventLoopBase::GetActive();
  if (!loop) wxEventLoopBase::SetActive(loop = &own);
  while (loop->Pending()) loop->Dispatch();
  wxTheApp->ProcessPendingEvents();
  loop->ProcessIdle();
}

// Runs the GUI's events for a while, so that windows are laid out and drawn.
inline void pump(int ms = 150) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    dispatch();
    wxMilliSleep(10);
  }
}

// Runs events until done holds or ms passed; done's last answer.
inline bool pump_until(const std::function<bool()> &done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    dispatch();
    wxMilliSleep(10);
  }
  return true;
}

// Clicks the control as a user would: the pointer over its centre, then the left button. On
// a button it waits until the click has arrived, however busy the display is; the handler may
// destroy the button.
inline void click(wxWindow *w) {
  wxUIActionSimulator sim;
  sim.MouseMove(w->GetScreenRect().GetPosition() + w->GetSize() / 2);
  pump(50);
  wxWeakRef<wxAnyButton> button(dynamic_cast<wxAnyButton *>(w));
  bool clicked = false;
  auto on_click = [&clicked](wxCommandEvent &event) {
    clicked = true;
    event.Skip();
  };
  if (button) button->Bind(wxEVT_BUTTON, on_click);
  sim.MouseClick();
  if (button) {
    EXPECT_TRUE(pump_until([&] { return clicked; }, 10000)) << "the click did not arrive";
    if (button) button->Unbind(wxEVT_BUTTON, on_click);
  }
  pump(100);
}

// Types a key with the pointer over the window.
inline void press(wxWindow *over, int key) {
  wxUIActionSimulator sim;
  sim.MouseMove(over->GetScreenRect().GetPosition() + over->GetSize() / 2);
  pump(50);
  sim.Char(key);
  pump(50);
}

// Saves the window as <build folder>/pictures/<name>.png; its path. The window draws itself
// into the picture, so that it shows the window's present state, covered or not.
inline std::string save_picture(wxWindow *w, const std::string &name) {
  pump();
  // A window that has just been shown gets its size from the display a little later.
  auto *widget = static_cast<GtkWidget *>(w->GetHandle());
  EXPECT_TRUE(pump_until([widget] {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1 &&
           gtk_widget_get_allocated_height(widget) > 1;
  })) << name
      << " was not shown";
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  const std::filesystem::path dir = WX_PICTURE_DIR;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / (name + ".png")).string();
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
  cairo_surface_destroy(surface);
  return path;
}

// Answers every message box with OK instead of showing it, and keeps its text and caption;
// other modal dialogs are shown, and on_dialog may act in them once their loop runs.
class BoxHook : public wxModalDialogHook {
 public:
  struct Box {
    std::string caption, text;
    long style;
    wxWindow *owner;
  };
  std::vector<Box> boxes;
  std::function<void(wxDialog *)> on_dialog;

  BoxHook() { Register(); }
  ~BoxHook() override { Unregister(); }

 protected:
  int Enter(wxDialog *dialog) override {
    if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) {
      boxes.push_back({std::string(box->GetTitle().utf8_str()), std::string(box->GetMessage().utf8_str()),
                       box->GetMessageDialogStyle(), box->GetParent()});
      return wxID_OK;
    }
    if (on_dialog) wxTheApp->CallAfter([this, dialog] { on_dialog(dialog); });
    return wxID_NONE;
  }
  void Exit(wxDialog *) override {}
};

}  // namespace wx_test
