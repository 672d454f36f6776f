// Questions the page asks the writer inside the window (about unsaved text, a file changed on disk),
// one at a time; the answer is the chosen button's value, or null when the question was dismissed.

import { shallowReactive } from 'vue'

export interface QuestionButton {
  label: string
  value: string
  primary?: boolean
}

export interface Question {
  title: string
  text: string
  buttons: QuestionButton[]
}

interface PendingQuestion extends Question {
  answer: (value: string | null) => void
}

export const questions = shallowReactive({ current: null as PendingQuestion | null })
const waiting: PendingQuestion[] = []

function showNext(): void {
  questions.current = waiting.shift() ?? null
}

export function askQuestion(question: Question): Promise<string | null> {
  return new Promise((resolve) => {
    const pending: PendingQuestion = {
      ...question,
      answer: (value) => {
        if (questions.current !== pending) return
        resolve(value)
        showNext()
      },
    }
    waiting.push(pending)
    if (!questions.current) showNext()
  })
}

/** Answers the question on screen (the dialog's buttons, and tests). */
export function answerQuestion(value: string | null): void {
  questions.current?.answer(value)
}

/** A question with 取消 and one confirming button; true only when that button was chosen. */
export async function confirmQuestion(title: string, text: string, confirmLabel = ' 确认 '): Promise<boolean> {
  const choice = await askQuestion({
    title,
    text,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: confirmLabel, value: 'confirm', primary: true },
    ],
  })
  return choice === 'confirm'
}
