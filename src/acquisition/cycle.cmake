target_sources(climora_acquisition PRIVATE Devicereader.cpp Redir.cpp Evaluation.cpp)
