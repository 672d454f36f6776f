// The model call behind "AI 生成提交信息" belongs to the agent area, which hands its streaming text
// service over here at start-up.

export interface CommitTextStreamer {
  getDefaultModel(): Promise<string>
  streamText(
    messages: Array<{ role: string; content: string }>,
    model: string,
    callbacks: { onChunk?: (delta: string, full: string) => void },
  ): Promise<string>
}

export const commitAi: { streamer: CommitTextStreamer | null } = { streamer: null }

export function provideCommitTextStreamer(streamer: CommitTextStreamer | null): void {
  commitAi.streamer = streamer
}
