# Costs (about the seconds each takes) of the longest tests, for CTest's
# order in a parallel run; once a run has recorded times, CTest uses those.
# A renamed test only loses its place at the front.
set_tests_properties(
  HostileService.StalledAndEndlessAnswersEndWithOneErrorLine
  PROPERTIES COST 8)
set_tests_properties(
  TransferLimits.StalledServersEndWithOneErrorNamingUrlAndWhatTimedOut
  VariantCommandsTest.StampsAndReadsBackForEverySignatureScheme
  TransferLimits.ATrickleIsNamedForWhatItIs
  PROPERTIES COST 4)
set_tests_properties(
  SampleServiceTest.PrintedCommandsWorkAndAssetLinksCarryTheKeystoreFingerprint
  VariantBatchTest.ADiskThatFillsUpOnALineKeepsTheOutputsBeforeIt
  AndroidProject.SignalsDuringTheRemovalOfTheBuildDataDoNotStopIt
  TransferLimits.ASlowButLiveLinkIsNotCutOff
  TransferLimits.AServiceAnswerDrippingInEndsAtTheRequestDeadline
  PROPERTIES COST 2)
