#pragma once
// The CAP and NUM panes of the status bar. Under X11 the lock state is read from the keyboard
// indicators after every key; elsewhere (and when the display cannot tell) a press of Caps
// Lock or Num Lock toggles the pane, starting from off.
#include <QObject>

class QLabel;
class QStatusBar;

namespace kelta {

class LockIndicators : public QObject {
  Q_OBJECT
 public:
  explicit LockIndicators(QStatusBar* bar);
  ~LockIndicators() override;

  bool capsLock() const { return caps_; }
  bool numLock() const { return num_; }
  QLabel* capsPane() const { return capsPane_; }
  QLabel* numPane() const { return numPane_; }
  // Takes the state from the window system when it can report it.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();

  QLabel* capsPane_;
  QLabel* numPane_;
  bool caps_ = false;
  bool num_ = false;
};

}  // namespace kelta
