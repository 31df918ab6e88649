# MQTT figures: draining a backlog of records to a local mosquitto against a plain libmosquitto
# loop, and the cost of PublishState in a polling pass.
add_executable(mqtt_bench mqtt_bench.cpp)
target_link_libraries(mqtt_bench PRIVATE climora_mqtt Qt6::Network)
