/*
 * Connects the queue to the semaphore on construction, and on destruction wakes and joins the
 * thread if there is one.
 */
#include "net/statistics/data_statistics_net_service.h"

namespace vnet::statistics {

DataStatisticsNetService::DataStatisticsNetService() : semaphore_(vutil::threads::makeSemaphore()) {
  queue_.SetDataSignal(semaphore_);
}

DataStatisticsNetService::~DataStatisticsNetService() {
  if (thread_.joinable()) {
    running_ = false;
    secondFlag_ = false;
    // Posted after both flags are cleared, so that a waiter released here reads them as false.
    semaphore_->PostAll();
    thread_.join();
  }
  queue_.Clear();
}

std::shared_ptr<DataStatisticsNetService> makeDataStatisticsNetService() {
  auto service = std::make_shared<DataStatisticsNetService>();
  service->self_ = service;
  return service;
}

}  // namespace vnet::statistics
