#pragma once
// The tracking window (Tools|Track): its parameters, the particles before and after tracking,
// the result records, the four phase-space views with their buttons and mouse gestures, and
// the files and plots made from them.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/session/model_window.h"
#include "app/tools/tracking_inputs.h"
#include "tracking/tracking.h"

namespace kelta {

class Session;

inline constexpr const char* kTrackingTitle = "Multiparticle tracking %d";
inline constexpr const char* kTrackingParametersTitle = "Tracking Parameters";
inline constexpr int kTopButtons = 9;
inline constexpr int kSecondButtons = 6;
inline constexpr int kButtonStep = 60;
inline constexpr int kButtonLeft = 10;

enum TopButton : int { kParam, kDistr, kRead, kTrack, kInitial, kFinal, kSave, kEmittance, kIntensity };
enum SecondButton : int { kRefresh, kCrosses, kViewXY, kViewXXp, kViewYYp, kViewSdP };
enum class TrackView { XY, XXp, YYp, SdP };
// The coordinates a view range belongs to, in displayed units.
enum RangeAxis : int { kRangeX, kRangeY, kRangeXp, kRangeYp, kRangeDelta, kRangeS };

struct TrackButton {
  bool enabled = false;
  bool highlighted = false;
};

struct ViewRange {
  double min = -1.0, max = 1.0;
};

struct TrackingState {
  int turns = 1;
  int outputElement = 0;
  bool fastTracking = false;
  bool resultsToText = true;
  DistributionParameters distribution;
  std::vector<ParticleCoordinates> initial, final;
  std::vector<ParticleStatus> status;
  std::vector<ResultRecord> results;
  int lastRecord = 0;    // the last record computed
  int stopPosition = 0;  // of the last tracking
  bool multiTurn = false;
  TrackView view = TrackView::XY;
  std::array<ViewRange, 6> ranges{};
  bool showFinal = false;
  bool crosses = true;
  std::string comment = std::string(25, ' ');
  std::array<TrackButton, kTopButtons> top{};
  std::array<TrackButton, kSecondButtons> second{};
  int threads = 0;  // 0: every core
};

// Where the mouse is over the window.
enum class TrackRegion { None, TopButton, SecondButton, Comment, PlotArea, XMin, XMax, YMax, YMin };
struct TrackHit {
  TrackRegion region = TrackRegion::None;
  int index = 0;
};

// The plot area of a client rectangle.
struct TrackGeometry {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  bool contains(Point p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};
TrackGeometry trackGeometry(const Rect& client);

class TrackingWindow : public ModelWindow {
 public:
  TrackingWindow(Session& session, std::string title);

  TrackingState& state() { return state_; }
  const TrackingState& state() const { return state_; }

  void draw(Surface& surface, const Rect& client, bool erase, bool printing) override;
  Size preferredSize() const override { return Size{640, 480}; }
  // Wide enough for the nine buttons of the top row and the comment of the second.
  Size minimumSize() const override;
  // Ctrl+L: the view's ranges fitted to the particles shown, as a double click does.
  void fitLimits() override;
  void mousePress(const Rect& client, Point p, MouseButton button) override;
  void mouseMove(const Rect& client, Point p) override;
  void mouseRelease(const Rect& client, Point p, MouseButton button) override;
  void mouseDoubleClick(const Rect& client, Point p, MouseButton button) override;
  void closing() override;

  TrackHit hitTest(const Rect& client, Point p) const;
  // A button as the user clicks it: nothing when it is disabled; a redraw with erase after.
  void pressTop(TopButton button);
  void pressSecond(SecondButton button);

  // The actions; each returns true when it did its work.
  bool parametersDialog();
  bool distributionDialog();
  bool readParticles();
  bool track();
  bool save();
  void showResults(bool emittance);
  void editComment();
  void editLimit(TrackRegion limit);
  void fitView();
  // Every view's ranges fitted to the particles shown.
  void fitAllViews();

  // The horizontal and vertical axes of the current view and their scales.
  RangeAxis horizontalAxis() const;
  RangeAxis verticalAxis() const;

 private:
  const std::vector<ParticleCoordinates>& shown() const {
    return state_.showFinal ? state_.final : state_.initial;
  }
  bool hasParticles() const { return !state_.initial.empty(); }
  void particlesReplaced();
  void appendResultsLine();
  double horizontalValue(const ParticleCoordinates& v) const;
  double verticalValue(const ParticleCoordinates& v) const;
  std::string caption() const;
  void showReadout(const Rect& client, Point p, bool withDifferences);

  Session& session_;
  TrackingState state_;
  bool dragging_ = false, measuring_ = false;
  Point start_, pointer_;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);  // false once the window goes
};

}  // namespace kelta
