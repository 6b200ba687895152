// What the rest of the front end may use of the Tally feature.
export { ImportHistoryTable } from "./ImportHistoryTable";
export { ImportView } from "./ImportView";
export { formatDuration, secondsBetween, shortDateTime } from "./jobUi";
export { PushProgress } from "./PushProgress";
export { TallyConnect } from "./TallyConnect";
export { TallyGate } from "./TallyGate";
export { TallyPanel } from "./TallyPanel";
export {
  useCompanyWebBase,
  useConnection,
  useConnectTally,
  useDisconnectTally,
  useElapsedSince,
  useLinkStatus,
  usePush,
  usePushHistory,
  usePushSession,
  usePushStatus,
  useSyncEventBridge,
  useSyncStart,
  useTallyActions,
  type TallyView,
} from "./useTally";
