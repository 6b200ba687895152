// What the rest of the front end may use of the Tally feature.
export { ImportHistoryTable } from "./ImportHistoryTable";
export { ImportView } from "./ImportView";
export { formatDuration, secondsBetween, shortDateTime } from "./jobUi";
export { TallyConnect } from "./TallyConnect";
export { TallyGate } from "./TallyGate";
export { TallyPanel } from "./TallyPanel";
export {
  useConnection,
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
