// The cloud feature commands of the desktop program that the shared names file does not list
// yet. The keys are the ones that file uses for its commands, so each entry can move there
// unchanged; the facade's test refuses an entry that the file spells differently.

export const CLOUD_FEATURE_COMMANDS = {
  cloudMentor: "cloud_mentor",
  cloudDrawingTemplates: "cloud_drawing_templates",
  cloudSaveDrawingTemplate: "cloud_save_drawing_template",
  cloudDeleteDrawingTemplate: "cloud_delete_drawing_template",
  cloudDrawings: "cloud_drawings",
  cloudSyncDrawings: "cloud_sync_drawings",
  cloudAnalyticsSummary: "cloud_analytics_summary",
  cloudJournalList: "cloud_journal_list",
  cloudJournalSave: "cloud_journal_save",
  cloudJournalImagesAll: "cloud_journal_images_all",
  cloudJournalImage: "cloud_journal_image",
  cloudJournalDeleteImage: "cloud_journal_delete_image",
  cloudBacktestList: "cloud_backtest_list",
  cloudBacktestGet: "cloud_backtest_get",
  cloudBacktestSave: "cloud_backtest_save",
  cloudBacktestDelete: "cloud_backtest_delete",
  cloudBacktestJournalList: "cloud_backtest_journal_list",
  cloudBacktestJournalSave: "cloud_backtest_journal_save",
} as const;
