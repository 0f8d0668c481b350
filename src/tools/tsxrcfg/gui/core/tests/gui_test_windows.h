// Fake windows for the tests. NullDialogs shows nothing: pages and list dialogs end with
// Cancel, messages are recorded. FakeDialogs plays pages from a script, running a page's
// check as its Finish does: a refusal is recorded as an error and the page stays open for
// the next step of the script. FakeShell adds a
// GUI thread's queue with the progress window's modal loop over it, and the main window.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_app.h"

template <class Base>
class NullDialogsOf : public Base {
 public:
  std::vector<GuiMessage> errors, infos;
  std::vector<std::string> debug_notes;
  std::vector<std::string> logs_shown;  // the text of each log viewer
  std::vector<HelpView> helps_shown;
  int jre_lists_shown = 0;

  GuiButton show_page(GuiPage, PageFields *, const PageCheck &) override { return GuiButton::cancel; }
  void show_error(const GuiMessage &m) override { errors.push_back(m); }
  void show_info(const GuiMessage &m) override { infos.push_back(m); }
  void show_debug(const std::string &text) override { debug_notes.push_back(text); }
  GuiButton show_qmgr_list(QmgrList *) override { return GuiButton::cancel; }
  GuiButton show_jre_list(JreList *) override {
    ++jre_lists_shown;
    return GuiButton::cancel;
  }
  void show_log(LogViewer *viewer) override { logs_shown.push_back(viewer->text()); }
  void show_help(const HelpView &help) override { helps_shown.push_back(help); }
  // The window is up at once and waits for nothing: the caller joins its worker.
  void show_progress(ProgressSession *session) override {
    session->shown([] {});
  }
};
using NullDialogs = NullDialogsOf<GuiDialogs>;

// One scripted answer of a page: what the user types, then the button pressed.
struct PageStep {
  GuiPage page;
  std::function<void(PageFields *)> type;
  GuiButton button;
};

template <class Base>
class FakeDialogsOf : public NullDialogsOf<Base> {
 public:
  std::deque<PageStep> steps;
  std::vector<GuiPage> shown;           // each page as it opened
  std::vector<PageFields> opened_with;  // the fields as each step found them
  std::function<GuiButton(QmgrList *)> on_list;
  std::function<GuiButton(JreList *)> on_jre_list;
  int lists_shown = 0;

  GuiButton show_page(GuiPage page, PageFields *fields, const PageCheck &check) override {
    shown.push_back(page);
    for (;;) {
      opened_with.push_back(*fields);
      if (steps.empty()) {
        ADD_FAILURE() << "no step left for page " << static_cast<int>(page);
        return GuiButton::cancel;
      }
      PageStep step = steps.front();
      steps.pop_front();
      EXPECT_EQ(step.page, page);
      if (step.type) step.type(fields);
      if (step.button != GuiButton::finish || !check) return step.button;
      const std::optional<PageRefusal> refusal = check(*fields);
      if (!refusal) return step.button;
      this->show_error(refusal->message);
      fields->focus = refusal->focus;
    }
  }
  GuiButton show_qmgr_list(QmgrList *list) override {
    ++lists_shown;
    return on_list ? on_list(list) : GuiButton::finish;
  }
  GuiButton show_jre_list(JreList *list) override {
    ++this->jre_lists_shown;
    return on_jre_list ? on_jre_list(list) : GuiButton::cancel;
  }
};
using FakeDialogs = FakeDialogsOf<GuiDialogs>;

// The whole window layer: scripted dialogs, a GUI thread's queue, the progress window's
// modal loop over that queue, and the main window.
class FakeShell : public FakeDialogsOf<GuiShell> {
 public:
  // Called inside the modal loop before it waits for posted work.
  std::function<void(ProgressSession *)> while_shown;
  // Let the report arrive (and be handled) before the window's loop begins.
  bool report_before_shown = false;
  int windows = 0;
  bool ended_at_once = false;
  int forward = 0, redraws = 0;

  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }

  void show_progress(ProgressSession *session) override {
    ++windows;
    if (report_before_shown) run_one();
    bool ended = false;
    session->shown([&ended] { ended = true; });
    ended_at_once = ended;
    if (while_shown) while_shown(session);
    while (!ended) run_one();
  }

  void bring_forward() override { ++forward; }
  void main_changed() override { ++redraws; }

  // Runs the posted work that is queued, or waits up to timeout_ms for some. The number run.
  int run_posted(int timeout_ms = 0) {
    int done = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(done ? 0 : timeout_ms), [this] { return !queue_.empty(); }))
          return done;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++done;
    }
  }

 private:
  void run_one() {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return !queue_.empty(); });
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};
