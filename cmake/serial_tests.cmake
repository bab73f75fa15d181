# Read by CTest after the discovered tests. Tests that judge real-time play to
# within one device period run alone: on a machine busy with the other tests
# the wakes they measure come late by the load, not by the player.
set_tests_properties(
  "PlayLatency.KeyToSoundPerOutputAndDelay"
  "PlayLatency.TheDurationAskedIsPlayedToAPeriod"
  PROPERTIES RUN_SERIAL TRUE)
