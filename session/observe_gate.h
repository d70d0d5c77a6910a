// Where the windowed game thread and the observe debugging service meet.
//
// The machine lock: the game thread holds it while it drives the machine and
// lets go of it while it waits (pacer, pause, background); the service takes
// it around each request it answers, so its reads never see a half-run
// slice or a half-loaded state. A state save or load the service asks for is
// handed to the game thread, which serves it between frames; while waiting
// for that the service holds nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace gbakiln {

class ObserveGate {
 public:
  ObserveGate() = default;
  ObserveGate(const ObserveGate&) = delete;
  ObserveGate& operator=(const ObserveGate&) = delete;

  // Game thread: takes the machine (from the start of the run) and gives it
  // up for good (at the end).
  void game_take();
  void game_give_up();
  bool game_holds() const { return game_holds_; }

  // Game thread: lets go of the machine for the life of the object.
  class Unlocked {
   public:
    explicit Unlocked(ObserveGate& gate);
    ~Unlocked();
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

   private:
    ObserveGate& gate_;
    bool was_;
  };

  // Service thread: runs body holding the machine. False with err set when
  // the game thread did not let go within the wait.
  bool hold_for_service(const std::function<void()>& body, std::string& err,
                        std::chrono::milliseconds wait = std::chrono::seconds(2));

  // Service thread: hands a save or load to the game thread and waits until
  // it is served. Errors "another request pending" and "shutting down".
  bool queue(bool save, const std::string& path, std::string& err);

  // Game thread: serves a waiting request with op (true on success, err set
  // otherwise). Returns whether a request was served.
  using Operation = std::function<bool(bool save, const std::string& path, std::string& err)>;
  bool serve(const Operation& op);

  // Any thread: refuses new requests and releases a waiting one.
  void shut_down();
  // Any thread: a request waits for the game thread.
  bool request_waiting();

 private:
  struct Request {
    bool save = false;
    std::string path;
    bool done = false;
    bool ok = false;
    std::string error;
  };

  // The machine lock, a flag per side under one mutex: who holds the machine.
  void take(bool game, std::unique_lock<std::mutex>& lock);
  std::mutex machine_mutex_;
  std::condition_variable machine_cv_;
  bool game_holds_ = false;     // written by the game thread under machine_mutex_
  bool service_holds_ = false;  // written by service threads under machine_mutex_
  std::mutex mutex_;
  std::condition_variable cv_;
  Request* pending_ = nullptr;
  bool shutting_down_ = false;
};

}  // namespace gbakiln
