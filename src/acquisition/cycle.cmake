target_sources(climora_acquisition PRIVATE Decoding.cpp Evaluation.cpp Tick.cpp ThreadState.cpp
  Devicereader.cpp LinkSchedule.cpp FailureReason.cpp DeviceBackoff.cpp DevicereaderParams.cpp DevicereaderRead.cpp ReadingPlan.cpp DevicereaderWorkers.cpp DevicereaderTcp.cpp
  Redir.cpp RedirFrame.cpp RedirSender.cpp RedirSave.cpp RecordStore.cpp)
