// What the rest of the front end may use of the uploads feature. The uploads screen is a chunk of its own
// that loads when it first opens; the review and the PDF renderer load later still, when first shown.
import { lazy } from "react";

export const UploadsView = lazy(() => import("./UploadsView"));
export { UploadTray } from "./UploadTray";
export { UploadsPanel, RECENT_UPLOADS_QUERY } from "./UploadsPanel";
export { useUploadFlow } from "./uploadFlow";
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
