// What the rest of the front end may use of the uploads feature.
export { UploadTray } from "./UploadTray";
export { UploadsPanel, RECENT_UPLOADS_QUERY } from "./UploadsPanel";
export { UploadsView } from "./UploadsView";
export { invoiceIdOf, useUploadsList } from "./useUploads";
export { useUploadTray, type UploadFileStatus } from "./useUploadTray";
export {
  useUploadsUi,
  type ReviewTarget,
  type UploadsMode,
  type UploadsStatusFilter,
  type WorkbenchCounts,
  type WorkbenchFilter,
} from "./useUploadsUi";
