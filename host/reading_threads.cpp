#include "host/reading_threads.h"

#include "platform/reading_pool.h"

namespace hostinfo::host {

ReadingThreads::ReadingThreads(int count) : pool_(std::make_shared<platform::ReadingPool>(count)) {}

ReadingThreads::~ReadingThreads() = default;

int ReadingThreads::Usable() const { return pool_->Usable(); }

std::string ReadingThreads::Failure() const { return pool_->failure(); }

long ReadingThreads::Made() const { return pool_->ThreadsMade(); }

std::shared_ptr<platform::ReadingPool> ReadingThreadsAccess::PoolOf(const SensorOptions& options) {
  return options.Threads ? options.Threads->pool_ : nullptr;
}

}  // namespace hostinfo::host
