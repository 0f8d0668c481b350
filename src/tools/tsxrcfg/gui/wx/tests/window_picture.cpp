// tsxr_window_picture <file.png> <x> <y> <width> <height>: saves that part of the display as
// a PNG picture (the demo's picture of the configuration GUI).
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <file.png> <x> <y> <width> <height>\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  if (w <= 0 || h <= 0) return 2;
  int wx_argc = 1;
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wx_argc, argv)) {
    std::fprintf(stderr, "%s: no display\n", argv[0]);
    return 1;
  }
  wxInitAllImageHandlers();
  wxBitmap bitmap(w, h);
  {
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, w, h, &screen, x, y);
  }
  const bool saved = bitmap.SaveFile(argv[1], wxBITMAP_TYPE_PNG);
  wxEntryCleanup();
  return saved ? 0 : 1;
}
