// The one pool of workers of the process: every call that spreads work over the cores offers
// it here, so concurrent calls share the CPUs the process may use instead of each starting as
// many threads as there are CPUs.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace imagecore {

// The work of one call, taken a piece at a time by the workers (and by the caller, see Help).
class PoolJob {
 public:
  PoolJob() = default;
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;
  virtual ~PoolJob() = default;
  // Whether a piece may be left to claim; asked under the pool's lock, so it must not lock.
  virtual bool HasWork() const = 0;
  // Claims one piece and runs it; false when none was left. Must not throw.
  virtual bool RunOne() = 0;

 private:
  friend class WorkerPool;
  int visitors_ = 0;  // threads inside RunOne, under the pool's lock
};

// At most UsableCpus() threads run pieces at once: each holds one of that many CPU slots while
// it runs one. A thread that must wait in the middle of a piece (for memory, for the pieces
// of a nested call) gives its slot up meanwhile (OffCore), and a new worker is started when
// no idle one can take it, so work that others wait for always finds a CPU. Offered jobs are
// served in turn, a piece each, so one call cannot starve another.
class WorkerPool {
 public:
  static WorkerPool& Instance();

  // Offers the job's pieces until Withdraw.
  void Offer(PoolJob& job);
  // Stops offering the job and waits until no thread is inside it.
  void Withdraw(PoolJob& job);
  // Runs pieces of `job` on this thread whenever it has a CPU slot (the one it runs a piece
  // of another call on, or a free one) and waits without one otherwise, until done(). done()
  // is asked under the pool's lock and must not lock; a piece ending wakes the wait.
  void Help(PoolJob& job, const std::function<bool()>& done);

  // Whether this thread holds a CPU slot now.
  static bool HoldsSlot();
  // Gives this thread's slot up; false when it held none.
  bool ReleaseSlot();
  // Takes a slot back after a wait, before any new piece starts anywhere.
  void RetakeSlot();

 private:
  WorkerPool() = default;
  void Work();
  PoolJob* Pick();       // with mu_: the next job in turn with work, when a slot is free
  bool AnyWork() const;  // with mu_
  void StartWorkers();   // with mu_: enough for the free slots no idle worker takes
  bool SlotFree() const { return busy_ < limit_ && resuming_ == 0; }

  std::mutex mu_;
  std::condition_variable work_;     // idle workers
  std::condition_variable changed_;  // a piece ended or a slot was freed
  std::vector<PoolJob*> jobs_;
  size_t turn_ = 0;   // where the next pick starts looking
  int limit_ = 1;     // CPU slots: UsableCpus() at the last offer from outside the pool
  int busy_ = 0;      // slots held
  int resuming_ = 0;  // threads waiting to take a slot back
  int threads_ = 0;   // workers alive
  int idle_ = 0;      // of them, waiting for work
};

// Offers a job for as long as it is alive.
class Offered {
 public:
  explicit Offered(PoolJob& job) : job_(job) { WorkerPool::Instance().Offer(job_); }
  ~Offered() { WorkerPool::Instance().Withdraw(job_); }
  Offered(const Offered&) = delete;
  Offered& operator=(const Offered&) = delete;

 private:
  PoolJob& job_;
};

// While alive, the calling thread waits rather than works: the CPU slot it held (if any) is
// free for other work, and is taken back at the end.
class OffCore {
 public:
  OffCore();
  ~OffCore();
  OffCore(const OffCore&) = delete;
  OffCore& operator=(const OffCore&) = delete;

 private:
  bool released_;
};

}  // namespace imagecore
