// Upload flow: marketplace catalogue, upload view, saved reports and the shared widgets.
export {
  marketplaces,
  marketplaceById,
  marketplaceLabel,
  hasExtension,
  dialogExtensions,
  pointInBox,
  ordersReportSteps,
  transactionReportSteps,
} from './catalogue.js';
export {
  PageHeader,
  Section,
  PrimaryButton,
  SecondaryButton,
  HeaderCell,
  LinkButton,
  headerRowClass,
  bodyRowClass,
  SkuName,
} from './widgets.jsx';
export { useVirtualRows, GapRow, GapItem } from './virtualRows.jsx';
export { UploadView, missingSlots, canCalculate } from './UploadView.jsx';
export { MarketplaceChooser } from './MarketplaceChooser.jsx';
export { FileSlot } from './FileSlot.jsx';
export { SavedReportsList } from './SavedReportsList.jsx';
export { ReportHelp, StepList } from './ReportHelp.jsx';
