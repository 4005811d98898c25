#include "store/store_sink.h"

namespace rt8100::store {

jobs::SinkResult StoreSink::Take(const jobs::CollectedRecord& collected) {
  const StoredRecord r(collected, controller_name_);
  bool inserted = false;
  std::string error;
  if (!store_.Add(r, inserted, error)) {
    failed_ = true;
    return jobs::SinkResult::Failed("the record store cannot be written: " + error);
  }
  ++(inserted ? stored_ : repeats_);
  return jobs::SinkResult::Kept();
}

namespace {

class OwningStoreSink final : public jobs::RecordSink {
 public:
  OwningStoreSink(std::unique_ptr<RecordStore> store, std::string controller_name)
      : store_(std::move(store)), sink_(*store_, std::move(controller_name)) {}
  jobs::SinkResult Take(const jobs::CollectedRecord& record) override {
    return sink_.Take(record);
  }

 private:
  std::unique_ptr<RecordStore> store_;
  StoreSink sink_;
};

}  // namespace

std::unique_ptr<jobs::RecordSink> OpenStoreSink(const std::string& where,
                                                const std::string& controller_name,
                                                std::string& error) {
  std::unique_ptr<RecordStore> store = OpenRecordStore(where, OpenFor::kWriting, error);
  if (store == nullptr) return nullptr;
  return std::make_unique<OwningStoreSink>(std::move(store), controller_name);
}

}  // namespace rt8100::store
