target_sources(climora_acquisition PRIVATE Decoding.cpp Evaluation.cpp Tick.cpp ThreadState.cpp
  Devicereader.cpp LinkSchedule.cpp FailureReason.cpp DeviceBackoff.cpp DevicereaderParams.cpp DevicereaderRead.cpp DevicereaderWorkers.cpp
  Redir.cpp RedirFrame.cpp RedirSender.cpp RedirSave.cpp RecordStore.cpp)
